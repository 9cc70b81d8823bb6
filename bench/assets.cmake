# bench_assets: serves every entry of a synthetic bundle shaped like the platform's page.
# The bundle is written into the build directory at build time by make_synthetic_bundle (a
# fixture writer, not a benchmark: no bench_ prefix, so `make bench` does not run it), then
# embedded like dist/.

add_executable(make_synthetic_bundle ${CMAKE_CURRENT_LIST_DIR}/assets_make_bundle.cpp)

set(kf_bench_bundle_dir ${CMAKE_CURRENT_BINARY_DIR}/synthetic-bundle)
add_custom_command(
  OUTPUT ${kf_bench_bundle_dir}.stamp
  COMMAND make_synthetic_bundle ${kf_bench_bundle_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${kf_bench_bundle_dir}.stamp
  DEPENDS make_synthetic_bundle
  COMMENT "Writing the synthetic asset bundle"
  VERBATIM)

kf_embed_assets(bench_assets_synthetic_table ${kf_bench_bundle_dir}
  FUNCTION kf_bench_assets::synthetic_asset_table
  DEPENDS ${kf_bench_bundle_dir}.stamp)

kf_add_bench(bench_assets ${CMAKE_CURRENT_LIST_DIR}/assets_serve.cpp)
target_link_libraries(bench_assets PRIVATE kf_assets bench_assets_synthetic_table)
