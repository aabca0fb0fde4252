# The program loads no web engine at start: none of the libraries it needs (ldd) is the
# toolkit's web view, WebKitGTK, JavaScriptCore or libsoup; the sign-in module that brings
# them lies beside it and needs them itself.
# Arguments: -DPROGRAM=<the program> -DMODULE=<the sign-in module>
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE program_libs RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
string(TOLOWER "${program_libs}" program_libs)
foreach(name webview webkit javascriptcore libsoup)
  if(program_libs MATCHES "${name}")
    message(FATAL_ERROR "the program loads '${name}' at start:\n${program_libs}")
  endif()
endforeach()
if(NOT EXISTS ${MODULE})
  message(FATAL_ERROR "no sign-in module beside the program: ${MODULE}")
endif()
execute_process(COMMAND ldd ${MODULE} OUTPUT_VARIABLE module_libs)
string(TOLOWER "${module_libs}" module_libs)
if(NOT module_libs MATCHES "webkit" OR module_libs MATCHES "not found")
  message(FATAL_ERROR "the sign-in module does not bring the web engine:\n${module_libs}")
endif()
