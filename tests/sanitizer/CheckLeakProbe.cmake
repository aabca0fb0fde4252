cmake_minimum_required(VERSION 3.20)
# Runs tests/sanitizer/LeakProbe.cpp under the project's own leak options
# (tests/sanitizer.options) and expects its two leaks of GLib blocks reported, the one whose
# stack shows our function counted as ours by the sanitizer runner's classification.
# Arguments: -DPROBE=<program> -DSOURCE_DIR=<the tree> -DBUILD_DIR=<the build folder>
#            -DLOG=<file the run's output goes to>
file(STRINGS ${SOURCE_DIR}/tests/sanitizer.options lines REGEX "^(ASAN|LSAN)_OPTIONS=")
foreach(line IN LISTS lines)
  string(REPLACE "@SOURCE_DIR@" "${SOURCE_DIR}" line "${line}")
  string(REGEX MATCH "^([A-Z]+_OPTIONS)=(.*)$" _ "${line}")
  set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
endforeach()
execute_process(COMMAND ${PROBE} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(WRITE ${LOG} "${out}")
string(REGEX MATCHALL "Direct leak of [0-9]+ byte" leaks "${out}")
list(LENGTH leaks count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "${count} of the probe's 2 leaks reported under ASAN_OPTIONS=$ENV{ASAN_OPTIONS} "
                      "LSAN_OPTIONS=$ENV{LSAN_OPTIONS} (status ${rc}):\n${out}")
endif()
get_filename_component(probe_name ${PROBE} NAME)
execute_process(COMMAND python3 ${SOURCE_DIR}/tools/sanitizer_reports.py ${LOG} --modules ${probe_name}
                        --source ${SOURCE_DIR} --build ${BUILD_DIR}
                OUTPUT_VARIABLE classes)
if(NOT classes MATCHES "ours leak")
  message(FATAL_ERROR "no leak of the probe counted as ours:\n${classes}\n${out}")
endif()
message(STATUS "the probe's leaks: reported\n${classes}")
