# Dropped errors fail the build. libstdc++ 12's std::expected is not [[nodiscard]], so a call
# that ignores the error it returns compiles without a word. When the check is on, the
# libraries and programs see a copy of the standard <expected> whose two class heads (the
# primary template and the one for void) carry [[nodiscard]], and such a warning is an error.
# Our own functions whose answer must not be dropped (a check, a parse, a lookup, queued work
# that may be refused) carry [[nodiscard]] themselves, and the same flag makes dropping one an
# error. Tests keep the standard header: they may drop what they do not look at.

option(KF_CHECK_RESULTS "Fail the build when product code drops a std::expected or a [[nodiscard]] result" ${KF_BUILD_TESTS})

function(kf_define_results_check)
  set(KF_RESULTS_CHECK_DIR "" PARENT_SCOPE)
  if(NOT KF_CHECK_RESULTS)
    return()
  endif()
  set(probe ${CMAKE_BINARY_DIR}/kf_results_check_probe.cpp)
  file(WRITE ${probe} "#include <expected>\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++23 -M ${probe}
    OUTPUT_VARIABLE deps RESULT_VARIABLE failed ERROR_QUIET)
  string(REGEX MATCH "[^ \t\n\\\\]+/expected[ \t\n]" header "${deps} ")
  string(STRIP "${header}" header)
  if(failed OR NOT EXISTS "${header}")
    message(WARNING "The dropped-result check is off: the standard <expected> was not found")
    return()
  endif()
  file(READ ${header} text)
  string(REPLACE "\n    class expected\n" "\n    class [[nodiscard]] expected\n" text "${text}")
  string(REPLACE "\n    class expected<_Tp, _Er>\n" "\n    class [[nodiscard]] expected<_Tp, _Er>\n" text "${text}")
  string(REGEX MATCHALL "class \\[\\[nodiscard\\]\\] expected" marked "${text}")
  list(LENGTH marked marked_count)
  if(NOT marked_count EQUAL 2)
    message(WARNING "The dropped-result check is off: ${header} has a shape it does not know")
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/kf_results_check)
  file(WRITE ${dir}/expected.new "${text}")
  file(COPY_FILE ${dir}/expected.new ${dir}/expected ONLY_IF_DIFFERENT)
  file(REMOVE ${dir}/expected.new)
  set(KF_RESULTS_CHECK_DIR ${dir} PARENT_SCOPE)
endfunction()

# Puts a target under the check (a no-op when it is off).
function(kf_check_results target)
  if(KF_RESULTS_CHECK_DIR)
    target_include_directories(${target} SYSTEM BEFORE PRIVATE ${KF_RESULTS_CHECK_DIR})
    target_compile_options(${target} PRIVATE -Werror=unused-result)
  endif()
endfunction()
