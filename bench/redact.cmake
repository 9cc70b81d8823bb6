# bench_redact: redact_line and normalize_line on a synthetic corpus of tool output, the
# plain every-rule redactors on the same corpus, and hostile 1 MiB lines.
kf_add_bench(bench_redact ${CMAKE_CURRENT_LIST_DIR}/redact_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/redact_corpus.cpp)
target_link_libraries(bench_redact PRIVATE kelpforge_pty_core_testing)
