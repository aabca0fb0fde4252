cmake_policy(SET CMP0057 NEW)
# The sanitizer runs check everything our code does:
#
# 1. The suppression files name functions, not libraries. A sanitizer matches an entry as a
#    part of a frame's function, file or module name anywhere in a report's stacks, so an
#    entry a library's name contains ("race:libglib-2.0", "race:glib", "leak:wx_base") hides
#    every report whose stack passes through that library (every GUI-thread stack passes
#    through the toolkit's, and a `new` of ours in a callback GLib runs has GLib frames),
#    and so does a short prefix of a library's functions ("race:g_*", "race:wx", "gtk_"),
#    and so does the name of a function through which a library runs code of ours: the
#    toolkit's entry and event dispatch ("race:wxEntry" hides every race with a GUI-thread
#    side), GLib's main loop, signals and threads ("race:g_signal_emit" hides every race in
#    a signal handler of ours), a thread's start, a run-once body, V8's calls of natives,
#    JACK's process thread.
#    Refused: an entry a shared library's file name (the system's, V8's) contains, an entry
#    whose longest plain part is under 6 characters, an entry that matches the name of one
#    of those functions or of a call the runtimes intercept (memcpy, free, operator delete:
#    the top frame of what any code does through them), "called_from_lib:" (it drops a library altogether), and in
#    tests/tsan.supp every kind that matches any frame of a stack ("race:", "thread:",
#    "mutex:", "signal:", "deadlock:"): only "race_top:", which matches the frame that made
#    the access, may name a library's function there. tests/lsan.supp may name a library
#    only when it never calls code of ours and what it keeps is allocated in its unexported
#    functions (no function name to give), as listed and explained in that file:
#    fontconfig, Mesa's driver, JavaScriptCore, libdbus.
# 2. The options (tests/sanitizer.options, the only place that sets them) turn no check
#    off and make no report show less: no ignore_*=1 (ignore_noninstrumented_modules=1
#    skips every intercepted call), no report_*, detect_*, intercept_*, check_*, poison_* or
#    handle_* (the deadly signals) set to 0, no history_size under its default of 2 (the
#    earlier access of a race is lost more often), no malloc_context_size under its default
#    of 30, no quarantine_size_mb=0, no leak_check_at_exit, alloc_dealloc_mismatch or
#    new_delete_type_mismatch set to 0, no max_leaks (only the first leaks printed), no
#    log_path (the reports would leave the output the runner reads), no suppressions= but
#    the kind's own file here, and no exitcode other than 1 to 255 unless abort_on_error=1
#    beside it (the runtime's fatal stops use the exit code: alone
#    it lets a crash end with status 0) and no abort_on_error=0 in any variable (the
#    address sanitizer reads LSAN_OPTIONS after ASAN_OPTIONS). Each option is judged as the
#    runtimes read it: split at blanks, colons and commas, a value in quotes, "no" or
#    "false" for 0.
# 3. No other file sets sanitizer options: no code line of the build's files (every
#    CMakeLists.txt, cmake/), the runner's and the test runs' scripts (tools/sanitize,
#    tools/sanitize_run.py, tools/sanitizer_reports.py, tools/build, tools/with-display,
#    ./test, ./run, .ci/run), the test harness and tests, or the program's sources names a
#    sanitizer's options variable (*SAN_OPTIONS) or defines a runtime's default options or
#    suppressions (__tsan_default_options and the like). The checks of the options
#    (tests/sanitizer/) take them from tests/sanitizer.options; the fuzz targets'
#    (tests/fuzz/) defaults serve the hand-run fuzzer, and the test runs' options override
#    them.
# Arguments: -DSOURCE_DIR=<the tree>
set(leak_libraries_allowed "libfontconfig.so" "swrast_dri.so" "libjavascriptcoregtk-4.0.so" "libdbus-1.so")
# The functions through which the libraries run code of ours (what an entry must not
# match).
set(dispatchers
  "wxEntry(int&, wchar_t**)" "wxEntryStart" "wxAppConsoleBase::CallEventHandler" "wxAppConsoleBase::HandleEvent"
  "wxAppConsoleBase::ProcessPendingEvents" "wxApp::OnInit" "wxEvtHandler::ProcessEvent"
  "wxEvtHandler::SafelyProcessEvent" "wxEvtHandler::ProcessPendingEvents" "wxEvtHandler::SearchDynamicEventTable"
  "wxEvtHandler::TryHereOnly" "wxEventLoopBase::Run" "wxGUIEventLoop::DoRun" "wxEventLoopManual::ProcessEvents"
  "wxThread::CallEntry" "wxThreadInternal::PthreadStart" "wxTimerImpl::Notify"
  "g_main_context_dispatch" "g_main_context_iteration" "g_main_loop_run" "g_signal_emit" "g_signal_emit_valist"
  "g_signal_emit_by_name" "g_signal_emitv" "g_closure_invoke" "g_cclosure_marshal_VOID__VOID" "g_idle_dispatch"
  "g_timeout_dispatch" "g_child_watch_dispatch" "g_unix_signal_watch_dispatch" "g_thread_proxy"
  "g_thread_pool_thread_proxy" "g_task_thread_pool_thread" "g_object_notify" "gtk_main" "gtk_main_do_event"
  "gtk_widget_send_expose" "gdk_event_source_dispatch" "start_thread" "execute_native_thread_routine"
  "std::thread::_State_impl" "__pthread_once_slow" "std::call_once" "__once_proxy" "__run_exit_handlers"
  "__libc_start_call_main" "__libc_start_main" "qsort_r" "v8::Function::Call" "v8::internal::Execution::Call"
  "v8::internal::FunctionCallbackArguments::Call" "Builtins_CallApiCallback" "Jack::JackClient::Execute"
  "Jack::JackClient::ThreadFun" "JackClient::CallProcessCallback" "jack_client_thread")
# The calls the runtimes intercept: the top frame of every access or allocation made
# through them, from any code (race_top:memcpy hides every race of ours done by memcpy).
set(intercepted
  "memcpy" "memmove" "memset" "memcmp" "strlen" "strcpy" "strncpy" "strcmp" "strdup" "malloc" "calloc"
  "realloc" "free" "operator new" "operator delete" "posix_memalign" "pthread_mutex_lock"
  "pthread_mutex_unlock" "pthread_cond_wait" "pthread_create" "pthread_join" "read" "write" "fread" "fwrite")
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
    if(name STREQUAL "tsan" AND NOT kind STREQUAL "race_top")
      string(APPEND bad "\n  ${name}.supp: \"${kind}:\" matches any frame of a stack (only race_top: may be used): ${line}")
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
    # The pattern as the sanitizer matches it against a name: anywhere in it, "*" any
    # text, "^" and "$" its start and end. A parameter list is left out on both sides (the
    # list names most functions without theirs; a frame's name has them).
    string(REGEX REPLACE "\\(.*$" "" named "${what}")
    string(REGEX REPLACE "([][.+?(){}|\\\\])" "\\\\\\1" pattern "${named}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    set(names_dispatcher "")
    foreach(function IN LISTS dispatchers)
      string(REGEX REPLACE "\\(.*$" "" function_name "${function}")
      if(function_name MATCHES "${pattern}")
        set(names_dispatcher "${function}")
        break()
      endif()
    endforeach()
    set(names_intercepted "")
    foreach(function IN LISTS intercepted)
      if(function MATCHES "^${pattern}$" OR named STREQUAL function)
        set(names_intercepted "${function}")
        break()
      endif()
    endforeach()
    if(names_library)
      string(APPEND bad "\n  ${name}.supp: names a library (\"${names_library}\" is part of a library's file name): ${line}")
    elseif(names_intercepted)
      string(APPEND bad "\n  ${name}.supp: matches ${names_intercepted}, a call the runtime intercepts from any code: ${line}")
    elseif(longest LESS 6)
      string(APPEND bad "\n  ${name}.supp: matches a whole family of names, not a function: ${line}")
    elseif(names_dispatcher)
      string(APPEND bad "\n  ${name}.supp: matches ${names_dispatcher}, through which a library runs code of ours: ${line}")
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
  set(given "${CMAKE_MATCH_2}")
  string(TOLOWER "${variable}" runtime)
  string(REGEX REPLACE "_options$" "" runtime "${runtime}")
  # (Put together: an @NAME@ pair in a string is a variable to this script.)
  string(CONCAT own_suppressions "suppressions=@SOURCE_DIR" "@/tests/${runtime}.supp")
  # The runtimes split their options at blanks, colons and commas, and take a value in
  # quotes, "no" and "false" for 0, "yes" and "true" for 1: each option is judged as read.
  string(REGEX REPLACE "[ \t:,]+" ";" options "${given}")
  set(read_options "")
  foreach(option IN LISTS options)
    if(option MATCHES "^([^=]*)=(.*)$")
      set(name "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^'(.*)'$" "\\1" value "${CMAKE_MATCH_2}")
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${value}")
      string(TOLOWER "${value}" lower)
      if(lower MATCHES "^(no|false|0+)$")
        set(value 0)
      elseif(lower MATCHES "^(yes|true)$")
        set(value 1)
      endif()
      list(APPEND read_options "${name}=${value}")
    else()
      list(APPEND read_options "${option}")
    endif()
  endforeach()
  set(index 0)
  foreach(option IN LISTS options)
    list(GET read_options ${index} read)
    math(EXPR index "${index} + 1")
    if(read MATCHES "^ignore_[a-z_]+=1$"
        OR read MATCHES "^(report|detect|intercept|check|poison|handle)_[a-z_]+=0$"
        OR read MATCHES "^history_size=[01]$"
        OR read MATCHES "^malloc_context_size=([0-9]|[12][0-9])$"
        OR read MATCHES "^quarantine_size_mb=0$"
        OR read MATCHES "^(leak_check_at_exit|alloc_dealloc_mismatch|new_delete_type_mismatch)=0$"
        OR read MATCHES "^max_leaks=0*[1-9]"
        OR read MATCHES "^log_path="
        # abort_on_error is off unless set: turned off again, here or in another variable
        # the same runtime reads (the address sanitizer reads LSAN_OPTIONS after its own),
        # a crash ends with the exit code.
        OR read MATCHES "^abort_on_error=0$"
        # Any exit code but 1 to 255 (256 is status 0 too) lets a crash end with status 0
        # unless abort_on_error=1 stands beside it.
        OR (read MATCHES "^exitcode=" AND NOT read MATCHES "^exitcode=([1-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])$"
            AND NOT "abort_on_error=1" IN_LIST read_options)
        OR (read MATCHES "^suppressions=" AND NOT read STREQUAL own_suppressions))
      string(APPEND bad "\n  sanitizer.options: ${variable} turns a check off or shows less: ${option}")
    endif()
  endforeach()
endforeach()

# No other file sets them.
file(GLOB top LIST_DIRECTORIES true ${SOURCE_DIR}/*)
set(users "")
foreach(folder IN LISTS top)
  get_filename_component(folder_name "${folder}" NAME)
  if(NOT IS_DIRECTORY "${folder}" OR folder_name MATCHES "^(third_party|\\.git)$" OR EXISTS "${folder}/CMakeCache.txt")
    continue()
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
    ${folder}/*.cpp ${folder}/*.h ${folder}/*.c ${folder}/*.py ${folder}/*.sh ${folder}/*.cmake
    ${folder}/CMakeLists.txt)
  list(APPEND users ${found})
endforeach()
list(FILTER users EXCLUDE REGEX "^(tests/sanitizer|tests/fuzz)/|^cmake/CheckSanitizerSuppressions\\.cmake$")
foreach(script CMakeLists.txt run test .ci/run tools/sanitize tools/build tools/with-display)
  if(EXISTS ${SOURCE_DIR}/${script})
    list(APPEND users ${script})
  endif()
endforeach()
foreach(user IN LISTS users)
  file(STRINGS ${SOURCE_DIR}/${user} lines REGEX "SAN_OPTIONS|san_default_(options|suppressions)")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*(#|//)")
      string(APPEND bad "\n  ${user} sets sanitizer options of its own (tests/sanitizer.options has them): ${line}")
    endif()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "sanitizer settings that hide more than they name:${bad}")
endif()
