kestrum_add_test(hold_time_test SOURCES hold_time_test.cpp)
kestrum_add_test(reader_test SOURCES reader_test.cpp)
kestrum_add_test(drawing_test SOURCES drawing_test.cpp XVFB)
kestrum_add_test(player_process_test SOURCES player_process_test.cpp XVFB)
kestrum_add_test(frame_timeline_test SOURCES frame_timeline_test.cpp XVFB)

# The player's calls into the library, written down by an LD_PRELOAD
# interposer. It wraps the library itself, so it is built without sanitizers.
add_library(library_call_log MODULE support/library_call_log.cpp)
target_link_libraries(library_call_log PRIVATE PkgConfig::ALLEGRO ${CMAKE_DL_LIBS})
target_compile_options(library_call_log PRIVATE -fno-sanitize=all)
target_link_options(library_call_log PRIVATE -fno-sanitize=all)
kestrum_add_test(call_order_test SOURCES call_order_test.cpp XVFB)
target_compile_definitions(call_order_test PRIVATE
  KESTRUM_CALL_LOG_LIBRARY="$<TARGET_FILE:library_call_log>")
add_dependencies(call_order_test library_call_log)
