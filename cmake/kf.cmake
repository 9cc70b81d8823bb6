# Helpers shared by every package.
#
#   kf_package(<target>
#     [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_ENV "K=V" ...] [TEST_LABELS ...])
#
# builds src/**/*.cpp into the static library <target> (public headers in include/),
# tests/**/*.cpp into <target>_tests (GoogleTest, label "unit" plus TEST_LABELS),
# and every fuzz/*.cpp into a fuzz target (see kf_add_fuzzer). Tests and fuzz targets are
# only defined when KF_BUILD_TESTS is on; the target kf_unit_tests builds all of them.

function(kf_package name)
  cmake_parse_arguments(P "" "" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_ENV;TEST_LABELS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${name} PUBLIC ${P_PUBLIC_DEPS} PRIVATE ${P_PRIVATE_DEPS})
    kf_use_library_pch(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir}/include)
    target_link_libraries(${name} INTERFACE ${P_PUBLIC_DEPS})
  endif()

  if(NOT KF_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests)
    kf_add_unit_tests(${name}_tests SOURCES ${tests}
      INCLUDES ${dir}/src ${dir}/tests
      LIBS ${name} ${P_TEST_DEPS}
      DATA_DIR ${dir}/tests/data
      ENV ${P_TEST_ENV}
      LABELS ${P_TEST_LABELS})
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
  foreach(f IN LISTS fuzzers)
    get_filename_component(stem ${f} NAME_WE)
    kf_add_fuzzer(${name}_fuzz_${stem} ${f} ${name})
  endforeach()
endfunction()

# One GoogleTest executable, run by ctest in a few shards with the label "unit" (plus LABELS):
#
#   kf_add_unit_tests(<target> SOURCES ... [LIBS ...] [INCLUDES ...] [DATA_DIR dir]
#                     [ENV "K=V" ...] [LABELS ...] [TIMEOUT seconds per shard])
#
# The test executables share one precompiled header of GoogleTest, nlohmann/json and the
# standard headers most tests include.
#
# Each shard is one process that runs every n-th test (GoogleTest's own sharding), named
# <target>_shard_<i>_of_<n>. Starting a sanitizer-built test executable costs up to a
# CPU-second (the GTK and WebKitGTK libraries it loads, the sanitizers' set-up), so a process
# per test spent most of the suite's time starting processes. The shards keep the cores busy;
# one test is run on its own with the executable's --gtest_filter.
function(kf_add_unit_tests target)
  cmake_parse_arguments(T "" "DATA_DIR;TIMEOUT" "SOURCES;LIBS;INCLUDES;ENV;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  # About three test files a shard, at most eight shards.
  list(LENGTH T_SOURCES source_count)
  math(EXPR shards "(${source_count} + 2) / 3")
  if(shards GREATER 8)
    set(shards 8)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${T_INCLUDES})
  # The same libraries (and so the same macros) as the precompiled header was built with.
  target_link_libraries(${target} PRIVATE ${T_LIBS}
    GTest::gtest GTest::gtest_main nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    KF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KF_BINARY_DIR="${CMAKE_BINARY_DIR}" KF_TEST_DATA_DIR="${T_DATA_DIR}")
  target_precompile_headers(${target} REUSE_FROM kf_test_pch)
  kf_batch_sources(${target})
  math(EXPR last_shard "${shards} - 1")
  foreach(shard RANGE ${last_shard})
    set(test_name ${target}_shard_${shard}_of_${shards})
    set(environment ${T_ENV} GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard})
    add_test(NAME ${test_name} COMMAND ${target})
    set_tests_properties(${test_name} PROPERTIES
      LABELS "unit;${T_LABELS}" ENVIRONMENT "${environment}" TIMEOUT ${T_TIMEOUT})
  endforeach()
  add_dependencies(kf_unit_tests ${target})
endfunction()

# A fuzz target defines LLVMFuzzerTestOneInput (and optionally LLVMFuzzerInitialize).
# It is linked with our bounded driver (random and mutated inputs for KF_FUZZ_SECONDS)
# and runs under ctest with the label "fuzz"; in the sanitizer build it runs under ASan/UBSan.
function(kf_add_fuzzer target source)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE kf_fuzz_driver ${ARGN})
  get_filename_component(seed_dir ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  add_test(NAME ${target} COMMAND ${target} --seconds ${KF_FUZZ_SECONDS} --seeds ${seed_dir}/seeds/${stem}
    --rng-seed ${KF_FUZZ_RNG_SEED})
  set_tests_properties(${target} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  add_dependencies(kf_unit_tests ${target})
endfunction()

# The translation unit that carries a precompiled header. Written only when its text changes,
# so that configuring again (every `make run` does) leaves it, and all that is built from
# it, up to date.
function(kf_write_pch_source path)
  file(CONFIGURE OUTPUT ${path} CONTENT "// The precompiled header's own translation unit.\n")
endfunction()

# The precompiled header of the libraries: the standard headers most of them include and
# nlohmann/json, which half of them reach through their public headers. Built once, by a
# target of its own, and reused by every library (same flags, same macros: -pthread everywhere).
function(kf_define_library_pch)
  kf_write_pch_source(${CMAKE_BINARY_DIR}/kf_library_pch.cpp)
  add_library(kf_library_pch STATIC ${CMAKE_BINARY_DIR}/kf_library_pch.cpp)
  target_link_libraries(kf_library_pch PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  kf_check_results(kf_library_pch)
  target_precompile_headers(kf_library_pch PRIVATE
    <algorithm> <array> <cstdint> <cstring> <expected> <functional> <memory> <mutex> <optional>
    <span> <string> <string_view> <utility> <vector> <nlohmann/json.hpp>)
endfunction()

# Every library and program reuses it, so it is also where they come under the dropped-result
# check (the header and its users must see the same <expected>).
function(kf_use_library_pch target)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  kf_check_results(${target})
  target_precompile_headers(${target} REUSE_FROM kf_library_pch)
  kf_batch_sources(${target})
endfunction()

# With KF_UNITY_BUILD on, a target's sources are compiled in batches of eight, one
# translation unit a batch: the headers' templates are then instantiated and compiled once a
# batch instead of once a file, which is most of the sanitizer build's compile time. Names in
# a source file's unnamed namespace must then be unique among the target's sources.
function(kf_batch_sources target)
  if(KF_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# What every test executable and fuzz target shares, built once: the fuzz driver, and the
# precompiled header the test executables reuse (from a target of its own, so that each test
# executable need not compile it again).
function(kf_define_test_support)
  add_custom_target(kf_unit_tests)
  add_library(kf_fuzz_driver OBJECT ${CMAKE_SOURCE_DIR}/cmake/fuzz_driver.cpp)

  kf_write_pch_source(${CMAKE_BINARY_DIR}/kf_test_pch.cpp)
  add_library(kf_test_pch STATIC ${CMAKE_BINARY_DIR}/kf_test_pch.cpp)
  target_link_libraries(kf_test_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  target_precompile_headers(kf_test_pch PRIVATE
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional>
    <map> <memory> <optional> <span> <string> <string_view> <thread> <utility> <vector>
    <fmt/format.h> <nlohmann/json.hpp> <gtest/gtest.h>)
endfunction()

# Google Benchmark executables under bench/ (built by `make bench` only).
function(kf_add_bench target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE benchmark::benchmark Threads::Threads)
  target_compile_definitions(${target} PRIVATE KF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KF_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
