# bench_fs: fs_read_range and fs_write_range of 8 MiB next to dd reading and writing
# (conv=fsync) the same file. The file commands are compiled in directly, so the
# benchmark needs only kf_path and kf_core.
file(GLOB kf_bench_fs_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/src/fs/*.cpp)
kf_add_bench(bench_fs ${CMAKE_CURRENT_LIST_DIR}/fs_range.cpp ${kf_bench_fs_srcs})
target_include_directories(bench_fs PRIVATE ${CMAKE_SOURCE_DIR}/app/src)
target_link_libraries(bench_fs PRIVATE kf_path kf_core)
