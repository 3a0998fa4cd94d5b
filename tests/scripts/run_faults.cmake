cmake_minimum_required(VERSION 3.25)
# Runs every case of a fault table (see the head of faults.txt) through
# zebhost and reports each case that does not fault as the table says.
# Variables: ZEBHOST, TABLE, PLUGIN_PATH, WORK_DIR, optional EMULATOR.
foreach(var ZEBHOST TABLE PLUGIN_PATH WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_faults.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Lines of the table, empty ones kept (they end a case).
file(READ "${TABLE}" table)
string(REPLACE "\n" ";" lines "${table}")
list(APPEND lines "")

set(problems "")
set(case 0)
set(script "")
set(fault "")
set(stdout "")
set(first_line "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^--")
    continue()
  elseif(line MATCHES "^=> (.*)$")
    set(fault "${CMAKE_MATCH_1}")
    continue()
  elseif(line MATCHES "^-> (.*)$")
    string(APPEND stdout "${CMAKE_MATCH_1}\n")
    continue()
  elseif(NOT line STREQUAL "")
    if(script STREQUAL "")
      set(first_line ${number})
    endif()
    string(APPEND script "${line}\n")
    continue()
  endif()
  if(script STREQUAL "")
    continue()
  endif()

  # An empty line: run the case gathered so far.
  math(EXPR case "${case} + 1")
  set(name "fault${case}.zeb")
  file(WRITE "${WORK_DIR}/${name}" "${script}")
  execute_process(
    COMMAND ${EMULATOR} "${ZEBHOST}" --path "${PLUGIN_PATH}" "${name}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(wanted "${name}:${fault}")
  string(FIND "${err}" "${wanted}" at)
  string(REGEX MATCHALL "\n" err_lines "${err}")
  list(LENGTH err_lines err_count)
  if(NOT status STREQUAL "2" OR NOT at EQUAL 0 OR NOT err_count EQUAL 1 OR NOT out STREQUAL stdout)
    string(APPEND problems "case at table line ${first_line} (${name}): exit ${status}\n"
           "  wanted stderr: ${wanted}\n  got stderr:    ${err}"
           "  wanted stdout: [${stdout}]\n  got stdout:    [${out}]\n")
  endif()
  set(script "")
  set(fault "")
  set(stdout "")
endforeach()

if(problems)
  message(FATAL_ERROR "${TABLE}\n${problems}")
endif()
message(STATUS "${case} fault cases as expected")
