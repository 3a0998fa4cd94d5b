cmake_minimum_required(VERSION 3.25)
# The README's pictures are what scripts/pictures.sh draws now: drawn here
# the same way (scripts/pictures.cmake) in a fresh directory and compared
# with docs/ byte for byte (the drawing is the same from run to run with the
# same cairo and fonts). Variables: ZEBHOST, SOURCE_DIR, WORK_DIR,
# EXAMPLE_PLUGIN_DIR.
execute_process(COMMAND ${CMAKE_COMMAND} -DZEBHOST=${ZEBHOST} -DSOURCE_DIR=${SOURCE_DIR}
                        -DWORK_DIR=${WORK_DIR}/work -DEXAMPLE_PLUGIN_DIR=${EXAMPLE_PLUGIN_DIR}
                        -DOUT_DIR=${WORK_DIR}/drawn -P ${SOURCE_DIR}/scripts/pictures.cmake
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/pictures.cmake failed: ${err}")
endif()
set(problems "")
file(GLOB drawn RELATIVE "${WORK_DIR}/drawn" "${WORK_DIR}/drawn/*.png")
if(NOT drawn)
  set(problems "no pictures drawn\n")
endif()
foreach(picture IN LISTS drawn)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/drawn/${picture}"
                          "${SOURCE_DIR}/docs/${picture}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    string(APPEND problems "docs/${picture} is not what docs/pictures.zeb draws now "
                           "(${WORK_DIR}/drawn/${picture})\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}draw them again with scripts/pictures.sh")
endif()
