# The web page of kestrum-pack --html in a real browser: Debian's chromium,
# headless, driven from Node by playwright-core (npm ci at the top of the
# source tree; make test runs it).
find_program(KESTRUM_NODE node REQUIRED)
set(KESTRUM_WEB_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/web)

add_test(NAME web_page_test
  COMMAND ${KESTRUM_NODE} --test --test-reporter=spec ${KESTRUM_WEB_TESTS}/page.test.mjs)
set_tests_properties(web_page_test PROPERTIES TIMEOUT 600
  ENVIRONMENT "KESTRUM_PACK=$<TARGET_FILE:kestrum-pack>;KESTRUM_DEMO_DIR=${PROJECT_SOURCE_DIR}/demo;ASAN_OPTIONS=detect_leaks=0")

# Against the real player's screen, so under a private Xvfb.
kestrum_add_test(web_canvas_test SOURCES web_canvas_test.cpp XVFB TIMEOUT 600)
target_compile_definitions(web_canvas_test PRIVATE
  KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>" KESTRUM_WEB_TESTS="${KESTRUM_WEB_TESTS}")
target_include_directories(web_canvas_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/common)
add_dependencies(web_canvas_test kestrum-pack)

# The pages' sound, measured with FFmpeg's loudness meter.
kestrum_add_test(web_audio_test SOURCES web_audio_test.cpp TIMEOUT 600)
target_compile_definitions(web_audio_test PRIVATE
  KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>" KESTRUM_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")
add_dependencies(web_audio_test kestrum-pack)
