# kestrum-edit, driven in a real terminal: tmux.
kestrum_add_test(edit_test SOURCES edit_test.cpp TIMEOUT 600)
target_compile_definitions(edit_test PRIVATE
  KESTRUM_EDIT="$<TARGET_FILE:kestrum-edit>"
  KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>"
  KESTRUM_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")
add_dependencies(edit_test kestrum-edit kestrum-pack)
