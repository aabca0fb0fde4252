cmake_policy(SET CMP0057 NEW)
# The sanitizer runs check everything our code does:
#
# 1. The suppression files name functions, not libraries. A sanitizer matches an entry as a
#    part of a frame's function, file or module name anywhere in a report's stacks, so an
#    entry a library's name contains ("race:libglib-2.0", "race:glib", "leak:wx_base") hides
#    every report whose stack passes through that library (every GUI-thread stack passes
#    through the toolkit's, and a `new` of ours in a callback GLib runs has GLib frames),
#    and so does a short prefix of a library's functions ("race:g_*", "race:wx", "gtk_").
#    Refused: an entry a shared library's file name (the system's, V8's) contains, an entry
#    whose longest plain part is under 6 characters, "called_from_lib:" (it drops a library
#    altogether). tests/lsan.supp may name a library only when it never calls code of
#    ours and what it keeps is allocated in its unexported functions (no function name to
#    give), as listed and explained in that file: fontconfig, Mesa's driver,
#    JavaScriptCore, libdbus.
# 2. The options (tests/sanitizer.options, the only place that sets them) turn no check
#    off: no ignore_*=1 (ignore_noninstrumented_modules=1 skips every intercepted call),
#    no report_*, detect_*, intercept_* or check_* set to 0, no exitcode=0 unless
#    abort_on_error=1 beside it (the runtime's fatal stops use the exit code: alone it lets
#    a crash end with status 0); and tools/sanitize,
#    tools/sanitize_run.py and CMakeLists.txt set no sanitizer options of their own.
# Arguments: -DSOURCE_DIR=<the tree>
set(leak_libraries_allowed "libfontconfig.so" "swrast_dri.so" "libjavascriptcoregtk-4.0.so" "libdbus-1.so")
set(bad "")

# Every shared library's file name, one a line, to look entries up in.
file(GLOB libraries LIST_DIRECTORIES false
  /lib/*.so* /usr/lib/*.so* /lib/x86_64-linux-gnu/*.so* /usr/lib/x86_64-linux-gnu/*.so*
  /usr/lib/x86_64-linux-gnu/*/*.so* ${SOURCE_DIR}/third_party/v8/usr/lib/x86_64-linux-gnu/*.so*)
set(library_names "\n")
foreach(path IN LISTS libraries)
  get_filename_component(name "${path}" NAME)
  string(APPEND library_names "${name}\n")
endforeach()
string(TOLOWER "${library_names}" library_names)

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
    set(kind "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" what)
    if(name STREQUAL "lsan" AND kind STREQUAL "leak" AND what IN_LIST leak_libraries_allowed)
      continue()
    endif()
    if(kind STREQUAL "called_from_lib")
      string(APPEND bad "\n  ${name}.supp: drops a library's calls altogether: ${line}")
      continue()
    endif()
    # The plain parts of the pattern (between its wildcards and anchors).
    string(REGEX REPLACE "[*^$]" ";" parts "${what}")
    set(longest 0)
    set(names_library "")
    foreach(part IN LISTS parts)
      string(LENGTH "${part}" length)
      if(length GREATER longest)
        set(longest ${length})
      endif()
      if(length GREATER 0)
        string(TOLOWER "${part}" lower)
        string(FIND "${library_names}" "${lower}" at)
        if(at GREATER -1 OR lower MATCHES "\\.so")
          set(names_library "${part}")
        endif()
      endif()
    endforeach()
    if(names_library)
      string(APPEND bad "\n  ${name}.supp: names a library (\"${names_library}\" is part of a library's file name): ${line}")
    elseif(longest LESS 6)
      string(APPEND bad "\n  ${name}.supp: matches a whole family of names, not a function: ${line}")
    endif()
  endforeach()
endforeach()

# The options.
set(options_file ${SOURCE_DIR}/tests/sanitizer.options)
if(NOT EXISTS ${options_file})
  message(FATAL_ERROR "missing ${options_file}")
endif()
file(STRINGS ${options_file} lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Z]+_OPTIONS)=(.*)$")
    string(APPEND bad "\n  sanitizer.options: not a VARIABLE=options line: ${line}")
    continue()
  endif()
  set(variable "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "[ \t:]+" ";" options "${CMAKE_MATCH_2}")
  foreach(option IN LISTS options)
    if(option MATCHES "^ignore_[a-z_]+=(1|true)$"
        OR option MATCHES "^(report|detect|intercept|check)_[a-z_]+=(0|false)$"
        OR (option MATCHES "^exitcode=0$" AND NOT "abort_on_error=1" IN_LIST options))
      string(APPEND bad "\n  sanitizer.options: ${variable} turns a check off: ${option}")
    endif()
  endforeach()
endforeach()
foreach(user tools/sanitize tools/sanitize_run.py CMakeLists.txt)
  file(STRINGS ${SOURCE_DIR}/${user} lines REGEX "[A-Z]SAN_OPTIONS=")
  foreach(line IN LISTS lines)
    string(APPEND bad "\n  ${user} sets sanitizer options of its own (tests/sanitizer.options has them): ${line}")
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "sanitizer settings that hide more than they name:${bad}")
endif()
