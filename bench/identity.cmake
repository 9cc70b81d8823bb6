# bench_identity: the device identity store: key derivation of the fallback file, sealing and
# opening it, minting, and a whole load (Keychain read, restore, store back to both places).
kf_add_bench(bench_identity ${CMAKE_CURRENT_LIST_DIR}/identity_load.cpp)
target_link_libraries(bench_identity PRIVATE kelpforge_rdp_session kf_test_support)
