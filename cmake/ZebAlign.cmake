# zeb_align_branches(TARGET): on x86, loops start on 32-byte boundaries and
# the assembler keeps every branch inside a 32-byte block, so that a kernel's
# speed does not hang on where its loop happens to land.
function(zeb_align_branches target)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64|amd64)$")
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -falign-loops=32
                                             -Wa,-mbranches-within-32B-boundaries)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -mbranches-within-32B-boundaries)
  endif()
endfunction()
