# The platform's plug-in suffix: the one rule for every plug-in file name.
if(WIN32)
  set(ZEB_PLUGIN_SUFFIX ".mxe")
else()
  set(ZEB_PLUGIN_SUFFIX ".so")
endif()

# zeb_add_plugin(TARGET CLASS name SOURCES ... [LIBS ...] [OUTPUT_DIRECTORY dir])
# A plug-in is a module named after its object class with the platform's
# plug-in suffix; it exports only `main` and carries its own copy of the core.
function(zeb_add_plugin target)
  cmake_parse_arguments(P "" "CLASS;OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT P_CLASS OR NOT P_SOURCES)
    message(FATAL_ERROR "zeb_add_plugin(${target}): CLASS and SOURCES are required")
  endif()
  if(NOT P_OUTPUT_DIRECTORY)
    set(P_OUTPUT_DIRECTORY ${ZEB_PLUGIN_DIR})
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${P_CLASS}" PREFIX "" SUFFIX "${ZEB_PLUGIN_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${P_LIBS} MaxAPI MaxAudio kmrlib)
  if(WIN32)
    # Only what the sources mark for export (main): without this, a DLL with
    # no marked symbol would export every global. Each has the package's
    # DllMain (compiled once, in core/), not the runtime's stand-in.
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:zebcore_dllmain>)
  elseif(NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    # clang links its sanitizer runtimes into executables only, so a module
    # of such a build keeps the runtime's symbols undefined.
    if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (ZEB_SANITIZE OR ZEB_TSAN)))
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()
