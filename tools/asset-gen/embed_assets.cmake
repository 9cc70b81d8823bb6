# kf_embed_assets(<target> <dir> [FUNCTION <qualified name>] [QUALITY 0..11] [WINDOW 10..24]
#                 [DEPENDS <files or targets that produce dir>...])
#
# Builds the static library <target> holding the asset table of every file below <dir>
# (compressed with Brotli, indexed by a perfect hash), returned by the function
# `const kf_assets::AssetTable& <name>()` (default kf_assets::embedded_asset_table).
# The table is regenerated when a file or directory below <dir> changes.
function(kf_embed_assets target dir)
  cmake_parse_arguments(E "" "FUNCTION;QUALITY;WINDOW" "DEPENDS" ${ARGN})
  if(NOT E_FUNCTION)
    set(E_FUNCTION kf_assets::embedded_asset_table)
  endif()
  if(NOT DEFINED E_QUALITY)
    set(E_QUALITY 11)
  endif()
  if(NOT DEFINED E_WINDOW)
    set(E_WINDOW 22)
  endif()
  get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND kf-asset-gen --input "${dir}" --output "${out}" --depfile "${out}.d"
            --function "${E_FUNCTION}" --quality "${E_QUALITY}" --window "${E_WINDOW}"
    DEPENDS kf-asset-gen ${E_DEPENDS}
    DEPFILE "${out}.d"
    COMMENT "Embedding the asset bundle ${dir}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC kf_assets)
endfunction()
