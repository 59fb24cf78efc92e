# kestrum-convert, run as a real process on sources made in the test (the
# ffmpeg program makes the clips); the round trip plays its output in the
# real player on a private X server.
kestrum_add_test(convert_test SOURCES convert_test.cpp XVFB TIMEOUT 600)
target_link_libraries(convert_test PRIVATE kestrum_convert_core util)
target_compile_definitions(convert_test PRIVATE
  KESTRUM_CONVERT="$<TARGET_FILE:kestrum-convert>"
  KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>")
add_dependencies(convert_test kestrum-convert kestrum-pack)
