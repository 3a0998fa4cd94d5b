# The 32-bit Windows cross build (preset win32, toolchain
# cmake/toolchain-i686-w64-mingw32.cmake), included right after project():
# the stand-in's DLL names, the stack alignment, the third-party libraries
# built for the target, and wine as the runner of the build's programs.

# The host's libraries are MaxAPI.dll, MaxAudio.dll and kmrlib.dll; plug-ins
# name them in their import tables.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# A DLL without explicit exports (the embedding layer) exports its global
# symbols, as on Linux, but none of the MinGW runtime linked into it.
string(APPEND CMAKE_SHARED_LINKER_FLAGS
       " -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libsupc++.a:libwinpthread.a")

# 32-bit Windows keeps the stack 4-byte aligned; SSE and AVX spills need 16
# and 32. Every function realigns when it needs to (GCC's default with SSE on
# this target, made explicit).
add_compile_options(-mstackrealign)

# ---- wine ----------------------------------------------------------------

# Unless another runner is given: wine, with a prefix of the build's own.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZEB_WINE wine)
  find_program(ZEB_WINEBOOT wineboot)
  find_program(ZEB_WINESERVER wineserver)
  if(NOT ZEB_WINE OR NOT ZEB_WINEBOOT OR NOT ZEB_WINESERVER)
    message(FATAL_ERROR "the win32 build runs its tests under wine: install wine and wine32 "
                        "(dpkg --add-architecture i386; apt-get install wine wine32)")
  endif()
  set(ZEB_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/win32/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  # The first start of wine makes its prefix (some seconds, ~600 MB): here,
  # once, rather than inside the first test.
  if(NOT EXISTS ${ZEB_WINEPREFIX}/.zeb-ready)
    message(STATUS "Making the wine prefix ${ZEB_WINEPREFIX}")
  endif()
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} RESULT_VARIABLE wine_status)
  if(NOT wine_status EQUAL 0)
    message(FATAL_ERROR "cannot make the wine prefix ${ZEB_WINEPREFIX}")
  endif()
endif()

# ---- third-party libraries -------------------------------------------------

# Debian ships no MinGW builds of GoogleTest or libsndfile: they are built
# from Debian's sources by cmake/win32/deps into this prefix, once.
set(ZEB_WIN32_DEPS_PREFIX ${CMAKE_BINARY_DIR}/deps/prefix)
set(ZEB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest)")
set(ZEB_SNDFILE_SOURCE_DIR "" CACHE PATH
    "libsndfile sources; empty: fetched from Debian's source package into the build tree")

set(deps_src ${CMAKE_BINARY_DIR}/deps/src)
if(NOT ZEB_SNDFILE_SOURCE_DIR)
  file(GLOB sndfile_dirs LIST_DIRECTORIES true ${deps_src}/libsndfile-*)
  list(FILTER sndfile_dirs EXCLUDE REGEX "\\.(tar|dsc)")
  if(NOT sndfile_dirs)
    # The version of the native build's libsndfile, so that both write the
    # same files.
    execute_process(COMMAND dpkg-query -W -f=\${source:Version} libsndfile1-dev
                    OUTPUT_VARIABLE sndfile_version RESULT_VARIABLE status ERROR_QUIET)
    set(sndfile_package libsndfile)
    if(status EQUAL 0 AND sndfile_version)
      set(sndfile_package "libsndfile=${sndfile_version}")
    endif()
    foreach(package ${sndfile_package} libsndfile)
      message(STATUS "Fetching the Debian source package ${package}")
      execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh ${package} ${deps_src}
                      OUTPUT_VARIABLE sndfile_dirs OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_VARIABLE fetch_log RESULT_VARIABLE status)
      if(status EQUAL 0 AND IS_DIRECTORY "${sndfile_dirs}")
        break()
      endif()
      # The archive may have moved on past the installed version.
      message(WARNING "cannot fetch ${package}; WAV files may differ from the native ones")
    endforeach()
    if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${sndfile_dirs}")
      message(FATAL_ERROR "${fetch_log}\ncannot fetch the libsndfile sources; "
                          "give ZEB_SNDFILE_SOURCE_DIR")
    endif()
  endif()
  list(GET sndfile_dirs 0 sndfile_source)
else()
  set(sndfile_source ${ZEB_SNDFILE_SOURCE_DIR})
endif()

set(deps_key "${CMAKE_CXX_COMPILER};${ZEB_GTEST_SOURCE_DIR};${sndfile_source};"
             "${CMAKE_CURRENT_LIST_DIR}/win32/deps/CMakeLists.txt")
file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/win32/deps/CMakeLists.txt deps_recipe)
string(APPEND deps_key ";${deps_recipe}")
set(deps_stamp ${ZEB_WIN32_DEPS_PREFIX}/.zeb-deps)
set(deps_built "")
if(EXISTS ${deps_stamp})
  file(READ ${deps_stamp} deps_built)
endif()
if(NOT deps_built STREQUAL deps_key)
  message(STATUS "Building GoogleTest and libsndfile for the target (once)")
  set(deps_build ${CMAKE_BINARY_DIR}/deps/build)
  file(REMOVE_RECURSE ${deps_build} ${ZEB_WIN32_DEPS_PREFIX})
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  if(cores GREATER 6)
    set(cores 6)
  endif()
  set(deps_log ${CMAKE_BINARY_DIR}/deps/build.log)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/win32/deps -B ${deps_build}
            -DZEB_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DZEB_DEPS_PREFIX=${ZEB_WIN32_DEPS_PREFIX}
            -DZEB_GTEST_SOURCE_DIR=${ZEB_GTEST_SOURCE_DIR} -DZEB_SNDFILE_SOURCE_DIR=${sndfile_source}
    OUTPUT_VARIABLE configure_out ERROR_VARIABLE configure_out RESULT_VARIABLE status)
  file(WRITE ${deps_log} "${configure_out}")
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${deps_build} --parallel ${cores}
                    OUTPUT_VARIABLE build_out ERROR_VARIABLE build_out RESULT_VARIABLE status)
    file(APPEND ${deps_log} "${build_out}")
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the win32 dependencies failed; see ${deps_log}")
  endif()
  file(WRITE ${deps_stamp} "${deps_key}")
endif()

list(APPEND CMAKE_FIND_ROOT_PATH ${ZEB_WIN32_DEPS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${ZEB_WIN32_DEPS_PREFIX})
# pkg-config (libsndfile for zebhost) sees the target's libraries only.
set(ENV{PKG_CONFIG_LIBDIR} ${ZEB_WIN32_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

if(ZEB_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  # msvcrt writes "\r\n" for "\n" on text streams; gtest's list of tests
  # would then carry a "\r" into every test name that ctest discovers. The
  # test programs' main is ours (test_main.cpp says why), so the library's
  # main is never taken from its archive.
  set_property(TARGET GTest::gtest_main APPEND PROPERTY INTERFACE_SOURCES
               ${PROJECT_SOURCE_DIR}/tests/win32/binary_stdio.cpp
               ${PROJECT_SOURCE_DIR}/tests/win32/test_main.cpp)
endif()
