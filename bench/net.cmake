# bench_net: WebSocket round-trip latency and throughput of our client against the Node
# ws peer on loopback, next to a Node ws client against the same peer.
kf_add_bench(bench_net ${CMAKE_CURRENT_LIST_DIR}/net_ws.cpp
  ${CMAKE_SOURCE_DIR}/packages/kf-core/tests/net/support/node_peer.cpp)
target_include_directories(bench_net PRIVATE ${CMAKE_SOURCE_DIR}/packages/kf-core/tests)
target_link_libraries(bench_net PRIVATE kf_core)
