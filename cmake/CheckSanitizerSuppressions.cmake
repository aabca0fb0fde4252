cmake_policy(SET CMP0057 NEW)
# The sanitizer suppression files name functions, not libraries: an entry such as
# "race:libfoo.so" or "leak:libfoo.so" matches any frame of a report's stacks, so it hides
# every report whose stack passes through that library (every GUI-thread stack passes
# through the toolkit's, and a `new` of ours in a callback GLib runs has GLib frames).
# - tests/tsan.supp, tests/asan.supp, tests/ubsan.supp: no entry names a library.
# - tests/lsan.supp: a library is named only when it never calls code of ours and what it
#   keeps is allocated in its unexported functions (no function name to give), as listed
#   and explained in that file: fontconfig, Mesa's driver, JavaScriptCore, libdbus.
# Arguments: -DSOURCE_DIR=<the tree>
set(leak_libraries_allowed "libfontconfig.so" "swrast_dri.so" "libjavascriptcoregtk-4.0.so" "libdbus-1.so")
set(bad "")
foreach(name asan lsan tsan ubsan)
  set(file ${SOURCE_DIR}/tests/${name}.supp)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing ${file}")
  endif()
  file(STRINGS ${file} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z_]+):(.+)$")
      string(APPEND bad "\n  ${name}.supp: not an entry: ${line}")
      continue()
    endif()
    set(what "${CMAKE_MATCH_2}")
    if(line MATCHES "\\.so([.*]|$)" OR what STREQUAL "*")
      if(name STREQUAL "lsan" AND what IN_LIST leak_libraries_allowed)
        continue()
      endif()
      string(APPEND bad "\n  ${name}.supp: names a whole library: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "suppressions that hide more than they name:${bad}")
endif()
