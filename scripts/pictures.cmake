cmake_minimum_required(VERSION 3.25)
# Draws the README's pictures: runs the examples whose files they show, then
# docs/pictures.zeb, in a fresh WORK_DIR, and copies the pictures the README
# shows into OUT_DIR (scripts/pictures.sh: docs/). The drawing is the same
# byte for byte from run to run with the same cairo and fonts.
# Variables: ZEBHOST, SOURCE_DIR, WORK_DIR, EXAMPLE_PLUGIN_DIR, OUT_DIR.
foreach(var ZEBHOST SOURCE_DIR WORK_DIR EXAMPLE_PLUGIN_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pictures.cmake needs -D${var}=...")
  endif()
endforeach()
foreach(var ZEBHOST SOURCE_DIR WORK_DIR EXAMPLE_PLUGIN_DIR OUT_DIR)
  get_filename_component(${var} "${${var}}" ABSOLUTE)
endforeach()
set(README_PICTURES gen_frames.png tap_loop.png chord.png chord_spectrum.png)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}" "${OUT_DIR}")
foreach(script examples/dline_record.zeb examples/tap_loop.zeb examples/resynth_chord.zeb
               docs/pictures.zeb)
  execute_process(COMMAND "${ZEBHOST}" --path "${EXAMPLE_PLUGIN_DIR}" "${SOURCE_DIR}/${script}"
                  WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${script}: exit ${status}\n${err}")
  endif()
endforeach()
foreach(picture ${README_PICTURES} dline_take.png)
  file(READ "${WORK_DIR}/${picture}" head LIMIT 8 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${picture} is not a PNG file (${head})")
  endif()
endforeach()
foreach(picture ${README_PICTURES})
  file(COPY_FILE "${WORK_DIR}/${picture}" "${OUT_DIR}/${picture}")
endforeach()
