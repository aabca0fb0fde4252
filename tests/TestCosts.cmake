# Read by CTest after the discovered tests: the tests that take longest get a cost (about
# their seconds on a busy machine), and CTest starts the costliest first, so none of them
# is left to run alone at the end.
#
# Each row: a pattern matched against the test's name, then its cost; the first row that
# matches counts.
set(qova_test_costs
  # Skin loads against the render thread's tick.
  "^e2e_skin_load_under_tick\\.TickAndPasses" 120
  # The whole-program test programs and the program started under a private X server.
  "^e2e_video\\.Recording\\." 60
  "^IdleProgram\\." 50
  "^e2e_preferences\\.ConcurrentWrites\\." 40
  "^AppEndToEndTest\\.StartsDraws" 30
  "^e2e_skin_lights\\.SkinLights\\.DeckButtons" 40
  "^PlayLightInTheProgram\\." 30
  "^e2e_brightcrate\\.BrightCrateE2E\\.LockerTrack" 30
  "^(e2e_|AppEndToEndTest\\.)" 20
  # The folders' whole-program, JACK, icecast and X server cases.
  "(E2E|EndToEnd|Jack|Icecast|Broadcast)[A-Za-z]*\\." 15
  "^(AddFilesDialog|BpmDialog|BrowserShell|ColumnOrderDialog|DefaultSkinBinding|RecordingWindowHandlers|Shell|TagEditorDialog|VideoWindowPlacement|ImageWindows)[A-Za-z]*\\." 10
)
# The tests that share the JACK lock (those of the programs in qova_jack_programs) run
# one after another: together they take longer than any other test, so they come first,
# and as one of them ends the next one starts.
set(qova_lock_bonus 1000)
list(TRANSFORM qova_jack_programs APPEND "_TESTS")

get_cmake_property(qova_lists VARIABLES)
list(FILTER qova_lists INCLUDE REGEX "_TESTS$")
foreach(qova_list IN LISTS qova_lists)
  foreach(qova_test IN LISTS ${qova_list})
    set(qova_cost 0)
    set(qova_rows ${qova_test_costs})
    while(qova_rows)
      list(POP_FRONT qova_rows qova_pattern qova_row_cost)
      if(qova_test MATCHES "${qova_pattern}")
        set(qova_cost ${qova_row_cost})
        break()
      endif()
    endwhile()
    list(FIND qova_jack_programs "${qova_list}" qova_locked)
    if(qova_locked GREATER -1)
      math(EXPR qova_cost "${qova_cost} + ${qova_lock_bonus}")
    endif()
    if(qova_cost GREATER 0)
      set_tests_properties("${qova_test}" PROPERTIES COST ${qova_cost})
    endif()
  endforeach()
endforeach()
