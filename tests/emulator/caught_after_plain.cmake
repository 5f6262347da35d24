# Read by ctest after the two lists of boot tests: each row of the broken
# trimmer runs after romtrim's row of the same layout, passed or not, so
# that it finds that row's boot of the original to reuse.
foreach(caught IN LISTS emulator_caught_tests)
  string(REPLACE "emulator.caught." "emulator." plain "${caught}")
  list(FIND emulator_plain_tests "${plain}" at)
  if(NOT at EQUAL -1)
    set_tests_properties("${caught}" PROPERTIES DEPENDS "${plain}")
  endif()
endforeach()
