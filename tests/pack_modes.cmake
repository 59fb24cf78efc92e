# kestrum-pack's modes besides checking and packing, as real processes:
# --png against the real player's screen under Xvfb, --play in a real terminal,
# --watch over real saves.
pkg_check_modules(TEST_LIBPNG REQUIRED IMPORTED_TARGET libpng)
kestrum_add_test(pack_png_test SOURCES pack_png_test.cpp XVFB TIMEOUT 300)
target_link_libraries(pack_png_test PRIVATE PkgConfig::TEST_LIBPNG)
target_compile_definitions(pack_png_test PRIVATE KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>")
add_dependencies(pack_png_test kestrum-pack)

# --play in a real terminal (tmux).
kestrum_add_test(pack_play_test SOURCES pack_play_test.cpp TIMEOUT 300)
target_compile_definitions(pack_play_test PRIVATE KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>"
  KESTRUM_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo" KESTRUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(pack_play_test kestrum-pack)

# --watch over real saves, by rename and in place.
kestrum_add_test(pack_watch_test SOURCES pack_watch_test.cpp TIMEOUT 300)
target_compile_definitions(pack_watch_test PRIVATE KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>")
add_dependencies(pack_watch_test kestrum-pack)
