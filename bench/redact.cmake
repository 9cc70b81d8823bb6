# bench_redact: redact_line and normalize_line on a synthetic corpus of tool output, the
# plain every-rule redactors on the same corpus, and hostile 1 MiB lines; redact_line beside
# RE2::Set detection over the same rules on that corpus and on a tool-like one.
kf_add_bench(bench_redact ${CMAKE_CURRENT_LIST_DIR}/redact_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/redact_corpus.cpp)
target_link_libraries(bench_redact PRIVATE kelpforge_pty_core_testing)
# The RE2 yardstick, only where RE2 is installed (the bench builds without it).
pkg_check_modules(RE2 IMPORTED_TARGET re2)
if(RE2_FOUND)
  target_sources(bench_redact PRIVATE ${CMAKE_CURRENT_LIST_DIR}/redact_re2_set.cpp)
  target_link_libraries(bench_redact PRIVATE PkgConfig::RE2)
  target_compile_definitions(bench_redact PRIVATE KF_BENCH_HAVE_RE2=1)
else()
  message(STATUS "bench_redact: RE2 not found, built without the RE2::Set yardstick")
endif()
