# bench_relay_flood: the relay under a tool that floods its output, against the Node relay
# peer on loopback: cancel, ping and stop latency, and the process's peak memory beyond
# its baseline while the flood runs (a timed command that prints its figures).
kf_add_bench(bench_relay_flood ${CMAKE_CURRENT_LIST_DIR}/relay_flood.cpp)
target_link_libraries(bench_relay_flood PRIVATE kf_assistant kf_test_support)
# bench_relay_mapping: map_cli_line over the redaction corpus next to the plain every-rule
# redactor over the raw lines, and hostile 1 MiB lines through map_cli_line.
kf_add_bench(bench_relay_mapping ${CMAKE_CURRENT_LIST_DIR}/relay_mapping_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/redact_corpus.cpp)
target_link_libraries(bench_relay_mapping PRIVATE kf_assistant kelpforge_pty_core_testing)

# bench_relay_latency: the desktop relay side by side with the smallest Node relay on the
# same peer and tool: line latency, first delta, a 100,000-line flood (time and CPU), and
# the desktop relay's peak memory under text and tool_use floods.
kf_add_bench(bench_relay_latency ${CMAKE_CURRENT_LIST_DIR}/relay_latency.cpp)
target_link_libraries(bench_relay_latency PRIVATE kf_assistant kf_test_support)
