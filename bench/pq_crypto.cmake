# bench_pq_crypto: ML-KEM-768 and ML-DSA-65 key generation, the Keccak permutation under
# them, and the two hybrid key pairs of the device identity.
kf_add_bench(bench_pq_crypto ${CMAKE_CURRENT_LIST_DIR}/pq_crypto.cpp ${CMAKE_CURRENT_LIST_DIR}/pq_crypto_hybrid.cpp)
target_link_libraries(bench_pq_crypto PRIVATE pq_crypto kelpforge_rdp_crypto benchmark::benchmark_main)
# The backend selector is internal to the package; the benchmark reports both paths.
target_include_directories(bench_pq_crypto PRIVATE ${CMAKE_SOURCE_DIR}/packages/pq-crypto/src)
