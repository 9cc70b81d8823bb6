# Helpers shared by every package.
#
#   kf_package(<target>
#     [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_ENV "K=V" ...] [TEST_LABELS ...])
#
# builds src/**/*.cpp into the static library <target> (public headers in include/),
# tests/**/*.cpp into <target>_tests (GoogleTest, label "unit" plus TEST_LABELS),
# and every fuzz/*.cpp into a fuzz target (see kf_add_fuzzer).

function(kf_package name)
  cmake_parse_arguments(P "" "" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_ENV;TEST_LABELS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${name} PUBLIC ${P_PUBLIC_DEPS} PRIVATE ${P_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir}/include)
    target_link_libraries(${name} INTERFACE ${P_PUBLIC_DEPS})
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE ${dir}/src ${dir}/tests)
    target_link_libraries(${name}_tests PRIVATE ${name} ${P_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name}_tests PRIVATE
      KF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KF_BINARY_DIR="${CMAKE_BINARY_DIR}" KF_TEST_DATA_DIR="${dir}/tests/data")
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "unit;${P_TEST_LABELS}" ENVIRONMENT "${P_TEST_ENV}" TIMEOUT 300)
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
  foreach(f IN LISTS fuzzers)
    get_filename_component(stem ${f} NAME_WE)
    kf_add_fuzzer(${name}_fuzz_${stem} ${f} ${name})
  endforeach()
endfunction()

# A fuzz target defines LLVMFuzzerTestOneInput (and optionally LLVMFuzzerInitialize).
# It is linked with our bounded driver (random and mutated inputs for KF_FUZZ_SECONDS)
# and runs under ctest with the label "fuzz"; in the sanitizer build it runs under ASan/UBSan.
function(kf_add_fuzzer target source)
  add_executable(${target} ${source} ${CMAKE_SOURCE_DIR}/cmake/fuzz_driver.cpp)
  target_link_libraries(${target} PRIVATE ${ARGN})
  get_filename_component(seed_dir ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  add_test(NAME ${target} COMMAND ${target} --seconds ${KF_FUZZ_SECONDS} --seeds ${seed_dir}/seeds/${stem})
  set_tests_properties(${target} PROPERTIES LABELS "fuzz" TIMEOUT 600)
endfunction()

# Google Benchmark executables under bench/.
function(kf_add_bench target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE benchmark::benchmark Threads::Threads)
  target_compile_definitions(${target} PRIVATE KF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KF_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
