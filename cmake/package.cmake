cmake_minimum_required(VERSION 3.25)
# Makes the package from a built win32 tree: installs it into OUT_DIR/zeb,
# writes zeb/SHA256SUMS (every file of the folder), then OUT_DIR/zeb-VERSION.zip
# and the archive's own sum beside it, zeb-VERSION.zip.sha256 (sha256sum -c
# reads both). The same files always give the same archive.
# Variables: BUILD_DIR, OUT_DIR.
foreach(var BUILD_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(OUT_DIR "${OUT_DIR}" ABSOLUTE)
file(REMOVE_RECURSE "${OUT_DIR}/zeb")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${OUT_DIR}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed: ${err}")
endif()
file(READ "${OUT_DIR}/zeb/VERSION" version)
string(STRIP "${version}" version)

file(GLOB_RECURSE files RELATIVE "${OUT_DIR}" "${OUT_DIR}/zeb/*")
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${OUT_DIR}/${f}" sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE "${OUT_DIR}/zeb/SHA256SUMS" "${sums}")
list(APPEND files zeb/SHA256SUMS)
list(SORT files)

set(zip "zeb-${version}.zip")
file(REMOVE "${OUT_DIR}/${zip}" "${OUT_DIR}/${zip}.sha256")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip --mtime=2000-01-01
                        ${files}
                WORKING_DIRECTORY "${OUT_DIR}" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot make ${OUT_DIR}/${zip}: ${err}")
endif()
file(SHA256 "${OUT_DIR}/${zip}" sum)
file(WRITE "${OUT_DIR}/${zip}.sha256" "${sum}  ${zip}\n")
message(STATUS "${OUT_DIR}/zeb/ and ${OUT_DIR}/${zip} (${sum})")
