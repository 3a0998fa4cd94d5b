cmake_minimum_required(VERSION 3.25)
# Runs an example with the native zebhost and with the Windows one (under
# EMULATOR), each in a fresh directory, and compares their exit status,
# standard output and error, and every file they wrote, byte for byte.
# Each build's example plug-ins are on its path (zebex.ola~, the one this
# build makes).
# Variables: NATIVE_BUILD_DIR, ZEBHOST, EMULATOR, SCRIPT, WORK_DIR, EXAMPLE_PLUGIN_DIR.
foreach(var ZEBHOST SCRIPT WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compare_example.cmake needs -D${var}=...")
  endif()
endforeach()
set(native_zebhost ${NATIVE_BUILD_DIR}/bin/zebhost)
if(NOT NATIVE_BUILD_DIR OR NOT EXISTS ${native_zebhost})
  message(FATAL_ERROR "no native zebhost at '${native_zebhost}': build the native preset first "
                      "(cmake --preset native && cmake --build --preset native), or set "
                      "ZEB_NATIVE_BUILD_DIR")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
foreach(side native win32)
  file(MAKE_DIRECTORY ${WORK_DIR}/${side})
endforeach()
execute_process(COMMAND ${native_zebhost} --path ${NATIVE_BUILD_DIR}/example-plugins ${SCRIPT}
                WORKING_DIRECTORY ${WORK_DIR}/native
                OUTPUT_FILE ${WORK_DIR}/native.stdout ERROR_FILE ${WORK_DIR}/native.stderr
                RESULT_VARIABLE native_status)
execute_process(COMMAND ${EMULATOR} ${ZEBHOST} --path ${EXAMPLE_PLUGIN_DIR} ${SCRIPT}
                WORKING_DIRECTORY ${WORK_DIR}/win32
                OUTPUT_FILE ${WORK_DIR}/win32.stdout ERROR_FILE ${WORK_DIR}/win32.stderr
                RESULT_VARIABLE win32_status)

set(problems "")
if(NOT native_status STREQUAL "0" OR NOT win32_status STREQUAL "0")
  string(APPEND problems "exit status: native ${native_status}, win32 ${win32_status}\n")
endif()

function(compare a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    file(SIZE ${a} size_a)
    file(SIZE ${b} size_b)
    set(problems "${problems}${what} differs (native ${size_a} bytes, win32 ${size_b} bytes)\n"
        PARENT_SCOPE)
  endif()
endfunction()

compare(${WORK_DIR}/native.stdout ${WORK_DIR}/win32.stdout "standard output")
compare(${WORK_DIR}/native.stderr ${WORK_DIR}/win32.stderr "standard error")
file(GLOB_RECURSE native_files RELATIVE ${WORK_DIR}/native ${WORK_DIR}/native/*)
file(GLOB_RECURSE win32_files RELATIVE ${WORK_DIR}/win32 ${WORK_DIR}/win32/*)
list(SORT native_files)
list(SORT win32_files)
if(NOT native_files STREQUAL win32_files)
  string(APPEND problems "files written: native [${native_files}], win32 [${win32_files}]\n")
endif()
foreach(f IN LISTS native_files)
  if(f IN_LIST win32_files)
    compare(${WORK_DIR}/native/${f} ${WORK_DIR}/win32/${f} "${f}")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${SCRIPT}\n${problems}(both runs are kept in ${WORK_DIR})")
endif()
list(LENGTH native_files count)
message(STATUS "same output and the same ${count} files: ${native_files}")
