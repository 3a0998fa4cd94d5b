# The platform's plug-in suffix: the one rule for every plug-in file name.
if(WIN32)
  set(ZEB_PLUGIN_SUFFIX ".mxe")
else()
  set(ZEB_PLUGIN_SUFFIX ".so")
endif()

# zeb_add_plugin(TARGET CLASS name SOURCES ... [LIBS ...] [OUTPUT_DIRECTORY dir])
# A plug-in is a module named after its object class with the platform's
# plug-in suffix; it exports only `main` and carries its own copy of the core.
# Each one built into the package's or the examples' directory is recorded in
# the global properties ZEB_PLUGIN_TARGETS and ZEB_PLUGIN_CLASSES, the one
# list that the tests and the fuzzers read (zeb_depends_on_plugins); those of
# the package's directory also in ZEB_PACKAGE_PLUGIN_TARGETS, which the
# package installs. Test fixtures, built elsewhere, are not recorded.
function(zeb_add_plugin target)
  cmake_parse_arguments(P "" "CLASS;OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT P_CLASS OR NOT P_SOURCES)
    message(FATAL_ERROR "zeb_add_plugin(${target}): CLASS and SOURCES are required")
  endif()
  if(NOT P_OUTPUT_DIRECTORY)
    set(P_OUTPUT_DIRECTORY ${ZEB_PLUGIN_DIR})
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  if(P_OUTPUT_DIRECTORY STREQUAL ZEB_PLUGIN_DIR OR P_OUTPUT_DIRECTORY STREQUAL ZEB_EXAMPLE_PLUGIN_DIR)
    set_property(GLOBAL APPEND PROPERTY ZEB_PLUGIN_TARGETS ${target})
    set_property(GLOBAL APPEND PROPERTY ZEB_PLUGIN_CLASSES "${P_CLASS}")
  endif()
  if(P_OUTPUT_DIRECTORY STREQUAL ZEB_PLUGIN_DIR)
    set_property(GLOBAL APPEND PROPERTY ZEB_PACKAGE_PLUGIN_TARGETS ${target})
  endif()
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

# zeb_depends_on_plugins(TARGET): TARGET is built after every recorded
# plug-in (for a test or a fuzzer that loads them all). The plug-ins are
# added before the tests and the fuzzers, so the list is whole here.
function(zeb_depends_on_plugins target)
  get_property(plugins GLOBAL PROPERTY ZEB_PLUGIN_TARGETS)
  if(NOT plugins)
    message(FATAL_ERROR "zeb_depends_on_plugins(${target}): no plug-in recorded yet; "
                        "add the plug-ins' directories before the tests'")
  endif()
  add_dependencies(${target} ${plugins})
endfunction()
