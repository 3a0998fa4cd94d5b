# zeb_add_plugin(TARGET CLASS name SOURCES ... [LIBS ...])
# A plug-in is a module named after its object class with the platform's
# plug-in suffix; it exports only `main` and carries its own copy of the core.
function(zeb_add_plugin target)
  cmake_parse_arguments(P "" "CLASS;OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT P_OUTPUT_DIRECTORY)
    set(P_OUTPUT_DIRECTORY ${ZEB_PLUGIN_DIR})
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  if(WIN32)
    set(suffix ".mxe")
  else()
    set(suffix ".so")
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${P_CLASS}" PREFIX "" SUFFIX "${suffix}"
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${P_LIBS} MaxAPI MaxAudio kmrlib)
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  endif()
endfunction()
