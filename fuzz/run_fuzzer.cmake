cmake_minimum_required(VERSION 3.25)
# A short fuzzer run: a fresh corpus from the seeds, SECONDS of fuzzing,
# and the fuzzer's exit status (0 unless it found a crash, a leak, a
# sanitizer report or a timeout).
# Variables: FUZZER, CORPUS, SEEDS ('|'-separated files), SECONDS.
file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}")
string(REPLACE "|" ";" seeds "${SEEDS}")
foreach(seed IN LISTS seeds)
  file(COPY "${seed}" DESTINATION "${CORPUS}")
endforeach()
execute_process(COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -print_final_stats=1 "${CORPUS}"
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" runs "${err}")
message(STATUS "${runs}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} exited with ${status}\n${err}")
endif()
