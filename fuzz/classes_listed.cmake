cmake_minimum_required(VERSION 3.25)
# Every plug-in the build makes is among the message fuzzer's classes: a new
# plug-in that nobody adds there would go unfuzzed without a word.
# Variables: SOURCE (messages_fuzz.cpp), CLASSES ('|'-separated class names).
foreach(var SOURCE CLASSES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "classes_listed.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "|" ";" CLASSES "${CLASSES}")
file(READ ${SOURCE} text)
if(NOT text MATCHES "const char\\* const classes\\[\\] = {([^}]*)}")
  message(FATAL_ERROR "${SOURCE}: no `const char* const classes[] = {...}` list found")
endif()
string(REGEX MATCHALL "\"[^\"]*\"" listed "${CMAKE_MATCH_1}")
set(missing "")
foreach(class IN LISTS CLASSES)
  if(NOT "\"${class}\"" IN_LIST listed)
    list(APPEND missing "${class}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "built plug-in class(es) ${missing} missing from the fuzzer's classes: "
                      "add each to `classes` in ${SOURCE} (and a case of its own there if "
                      "it needs one)")
endif()
list(LENGTH CLASSES count)
message(STATUS "all ${count} built plug-in classes are among the fuzzer's")
