# bench_fs: fs_read_range and fs_write_range of 8 MiB next to dd reading and writing
# (conv=fsync) the same file, through the application's own file commands.
kf_add_bench(bench_fs ${CMAKE_CURRENT_LIST_DIR}/fs_range.cpp)
target_link_libraries(bench_fs PRIVATE kelpforge_app_lib kf_test_support)

# bench_fs_list: a recursive fs_list of a chain of folders against a flat tree of as many
# folders; "deep_over_flat" is their ratio.
kf_add_bench(bench_fs_list ${CMAKE_CURRENT_LIST_DIR}/fs_list_depth.cpp)
target_link_libraries(bench_fs_list PRIVATE kelpforge_app_lib kf_test_support)
