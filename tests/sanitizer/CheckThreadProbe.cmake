cmake_minimum_required(VERSION 3.20)
# Runs tests/sanitizer/ThreadProbe.cpp's case CASE under the project's own thread sanitizer
# options (tests/sanitizer.options) and expects the report EXPECT, counted as ours by the
# sanitizer runner's classification (tools/sanitizer_reports.py).
# Arguments: -DPROBE=<program> -DCASE=<case> -DEXPECT=<report kind> -DSOURCE_DIR=<the tree>
#            -DLOG=<file the run's output goes to>
file(STRINGS ${SOURCE_DIR}/tests/sanitizer.options lines REGEX "^TSAN_OPTIONS=")
if(NOT lines)
  message(FATAL_ERROR "tests/sanitizer.options has no TSAN_OPTIONS")
endif()
string(REPLACE "@SOURCE_DIR@" "${SOURCE_DIR}" line "${lines}")
string(REGEX REPLACE "^TSAN_OPTIONS=" "" options "${line}")
set(ENV{TSAN_OPTIONS} "${options}")
execute_process(COMMAND ${PROBE} ${CASE} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(WRITE ${LOG} "${out}")
if(NOT out MATCHES "WARNING: ThreadSanitizer: ${EXPECT}")
  message(FATAL_ERROR "no \"${EXPECT}\" report for ${CASE} under TSAN_OPTIONS=${options} (status ${rc}):\n${out}")
endif()
get_filename_component(probe_name ${PROBE} NAME)
execute_process(COMMAND python3 ${SOURCE_DIR}/tools/sanitizer_reports.py ${LOG} --modules ${probe_name}
                        --source ${SOURCE_DIR}
                OUTPUT_VARIABLE classes RESULT_VARIABLE classified)
if(NOT classes MATCHES "ours thread: ${EXPECT}")
  message(FATAL_ERROR "the \"${EXPECT}\" report of ${CASE} is not counted as ours:\n${classes}\n${out}")
endif()
message(STATUS "${CASE}: reported and counted as ours\n${classes}")
