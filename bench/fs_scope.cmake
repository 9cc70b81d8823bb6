# bench_fs_scope_race: the file-system plug-in's commands against a folder of its scope that
# keeps changing places with a link to a folder outside, for as many requests as the field
# report that found the hole; fails when anything outside was touched.
kf_add_bench(bench_fs_scope_race ${CMAKE_CURRENT_LIST_DIR}/fs_scope_race.cpp)
target_include_directories(bench_fs_scope_race PRIVATE ${CMAKE_SOURCE_DIR}/packages/kf-webview/tests)
target_link_libraries(bench_fs_scope_race PRIVATE kf_webview kf_test_support)
