# One SPIN check of tests/model/time_handoff.pml, run by CTest as a script:
#
#   cmake -DSPIN=... -DCC=... -DMODEL=... -DWORK=<folder> "-DDEFINES=-D... -D..."
#         [-DEXPECT_ERROR=<regex>] [-DCYCLES=ON] -P check_model.cmake
#
# Makes the verifier (spin -a, with the C compiler as its preprocessor), compiles it with the C
# compiler and searches the whole state space for assertion violations and invalid end states.
# Without EXPECT_ERROR it passes when the search is complete and finds nothing; with CYCLES it
# then searches once more for a cycle of any kind (pan -l, no progress labels), which a model
# whose every run must end has none of. With EXPECT_ERROR (a mutation of the protocol) it passes
# only when the search finds an error and pan's report of it matches EXPECT_ERROR.

foreach(variable SPIN CC MODEL WORK DEFINES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_model.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# Beside the verifier, so that its trail names the model and `spin -t` replays it there.
get_filename_component(model_name "${MODEL}" NAME)
file(COPY "${MODEL}" DESTINATION "${WORK}")
set(shown_defines "${DEFINES}")
separate_arguments(DEFINES UNIX_COMMAND "${DEFINES}")

# The depth pan may go to: far beyond any run's (a few hundred steps), so that a search cut
# short by it shows as one.
set(depth_limit 10000)
# The most memory a search may take, in MB: a state space grown by a change shows as an
# incomplete search, not as a machine out of memory.
set(memory_limit 2048)
# The hash table: 2^22 slots, room for the largest configuration's two million states.
set(hash_bits 22)

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

# Makes the verifier with `flags` and runs it with `pan_flags`; leaves pan's report in
# `report`, its error count in `errors`.
function(search flags pan_flags)
  run("spin -a" "${SPIN}" "-P${CC} -E -x c" ${DEFINES} -a "${model_name}")
  # -O1: compiling pan.c takes longer than most searches, and twice as long with -O2.
  run("compiling pan.c" "${CC}" -O1 -w ${flags} -DMEMLIM=${memory_limit} -o pan pan.c)
  execute_process(COMMAND ./pan -m${depth_limit} -w${hash_bits} ${pan_flags}
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(report "${out}${err}")
  if(NOT report MATCHES "errors: ([0-9]+)")
    message(FATAL_ERROR "pan ran (${code}) but reported no error count:\n${report}")
  endif()
  set(errors ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(report "${report}" PARENT_SCOPE)
endfunction()

function(summary label)
  string(REGEX MATCH "([0-9]+) states, stored" stored "${report}")
  string(REGEX MATCH "depth reached ([0-9]+)" depth "${report}")
  string(REGEX MATCH "elapsed time ([0-9.e+-]+)" elapsed "${report}")
  message(STATUS "${label} [${shown_defines}]: ${stored}, ${depth}, ${elapsed} s, "
                 "errors: ${errors}")
endfunction()

function(require_complete label)
  foreach(cut "Search not completed" "max search depth too small" "out of memory"
          "MEMLIM")
    if(report MATCHES "${cut}")
      message(FATAL_ERROR "${label}: the search was cut short (${cut}):\n${report}")
    endif()
  endforeach()
endfunction()

# The run of the trail, step by step, as the model prints its steps.
function(replay)
  execute_process(COMMAND "${SPIN}" "-P${CC} -E -x c" ${DEFINES} -t "${model_name}"
                  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(replayed "${out}${err}" PARENT_SCOPE)
endfunction()

search("-DSAFETY" "")
summary("safety")

if(DEFINED EXPECT_ERROR)
  if(errors EQUAL 0)
    require_complete("the mutation")
    message(FATAL_ERROR "The mutation [${shown_defines}] passes the check: the model no longer "
                        "catches this break of the protocol.\n${report}")
  endif()
  string(REGEX MATCH "pan:1: [^\n]*" found "${report}")
  if(NOT found MATCHES "${EXPECT_ERROR}")
    replay()
    message(FATAL_ERROR "The mutation [${shown_defines}] fails, but not as it should "
                        "(${EXPECT_ERROR}): ${found}\n${replayed}")
  endif()
  message(STATUS "caught: ${found}")
  return()
endif()

if(NOT errors EQUAL 0)
  replay()
  message(FATAL_ERROR "The model [${shown_defines}] breaks:\n${report}\nThe run:\n${replayed}")
endif()
require_complete("safety")

if(CYCLES)
  search("-DNP" "-l")
  summary("cycles")
  if(NOT errors EQUAL 0)
    replay()
    message(FATAL_ERROR "The model [${shown_defines}] has an endless run:\n${report}\n"
                        "The run:\n${replayed}")
  endif()
  require_complete("cycles")
endif()
