# The README's two commands: `make play` in a fresh copy of the source, and
# the paths the README promises after each. Once, from the default build: it
# builds a tree of its own.
if(NOT KESTRUM_SANITIZE AND NOT KESTRUM_FUZZ AND NOT KESTRUM_SOFTWARE_SYNTH)
  add_test(NAME make_play_test
    COMMAND ${WITH_XVFB} ${CMAKE_CURRENT_SOURCE_DIR}/make_play_test.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_BINARY_DIR})
  set_tests_properties(make_play_test PROPERTIES TIMEOUT 900)
endif()

# The README's third command, `make tools`, in a fresh copy of the source, and
# every command the README gives for the tools, as written.
if(NOT KESTRUM_SANITIZE AND NOT KESTRUM_FUZZ AND NOT KESTRUM_SOFTWARE_SYNTH)
  add_test(NAME make_tools_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/make_tools_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(make_tools_test PROPERTIES TIMEOUT 1200)
endif()
