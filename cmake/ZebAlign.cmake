# Where a kernel's loop happens to land must not move its speed: on x86,
# loops start on 32-byte boundaries (GCC), and the helper below also keeps
# every branch inside a 32-byte block.

# The one rule for aligning loops; empty where it does not apply.
set(ZEB_ALIGN_LOOPS_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND
   CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64|amd64)$")
  set(ZEB_ALIGN_LOOPS_OPTIONS -falign-loops=32)
endif()

# zeb_align_loops(SOURCE ...): the loops of these sources (of the calling
# directory) start on 32-byte boundaries.
function(zeb_align_loops)
  if(ZEB_ALIGN_LOOPS_OPTIONS)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${ZEB_ALIGN_LOOPS_OPTIONS})
  endif()
endfunction()

# zeb_align_branches(TARGET): the loops of the whole target start on 32-byte
# boundaries, and the assembler keeps every branch inside a 32-byte block.
function(zeb_align_branches target)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64|amd64)$")
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE ${ZEB_ALIGN_LOOPS_OPTIONS}
                                             -Wa,-mbranches-within-32B-boundaries)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -mbranches-within-32B-boundaries)
  endif()
endfunction()
