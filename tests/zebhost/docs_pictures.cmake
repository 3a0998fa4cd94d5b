cmake_minimum_required(VERSION 3.25)
# The README's pictures as the main job draws them: the examples whose files
# they show, then docs/pictures.zeb, in a fresh directory; every picture is
# a PNG file. Variables: ZEBHOST, SOURCE_DIR, WORK_DIR, EXAMPLE_PLUGIN_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(script examples/dline_record.zeb examples/tap_loop.zeb examples/resynth_chord.zeb
               docs/pictures.zeb)
  execute_process(COMMAND "${ZEBHOST}" --path "${EXAMPLE_PLUGIN_DIR}" "${SOURCE_DIR}/${script}"
                  WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${script}: exit ${status}\n${err}")
  endif()
endforeach()
foreach(picture gen_frames.png dline_take.png chord_spectrum.png chord.png tap_loop.png)
  file(READ "${WORK_DIR}/${picture}" head LIMIT 8 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${picture} is not a PNG file (${head})")
  endif()
endforeach()
