# The deployment stage compiled into the program (KELPFORGE_BUILD_ENVIRONMENT) is checked when
# the build is configured: the program reads any name it does not know as "production", so a
# mistyped stage would silently give a production build. The names the program accepts are
# taken, blanks around them and letter case aside ("dev", "prod" and "preproduction" are its
# short and long forms).
#
# Also a script, for the check alone: cmake -DKELPFORGE_BUILD_ENVIRONMENT=<name> -P build_environment.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(kf_check_build_environment name)
  string(STRIP "${name}" stage)
  string(TOLOWER "${stage}" stage)
  set(accepted dev development staging preprod preproduction prod production local)
  if(NOT stage IN_LIST accepted)
    message(FATAL_ERROR "KELPFORGE_BUILD_ENVIRONMENT is \"${name}\", which names no stage: set it to one of "
      "\"production\", \"development\", \"staging\", \"preprod\", \"local\" (e.g. "
      "-DKELPFORGE_BUILD_ENVIRONMENT=staging, or CMAKE_ARGS=-DKELPFORGE_BUILD_ENVIRONMENT=staging with make)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kf_check_build_environment("${KELPFORGE_BUILD_ENVIRONMENT}")
endif()
