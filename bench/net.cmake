# bench_net: WebSocket round-trip latency and throughput of our client against the Node
# ws peer on loopback, next to a Node ws client against the same peer.
kf_add_bench(bench_net ${CMAKE_CURRENT_LIST_DIR}/net_ws.cpp)
target_link_libraries(bench_net PRIVATE kf_core kf_test_support)
