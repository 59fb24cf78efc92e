# kestrum-record (written from scripts/kestrum-record by the build): plays a
# show on a private X server and records it.
kestrum_add_test(record_test SOURCES record_test.cpp sound_capture.cpp TIMEOUT 300)
target_compile_definitions(record_test PRIVATE KESTRUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               KESTRUM_RECORDER="${CMAKE_BINARY_DIR}/tools/kestrum-record")
target_include_directories(record_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/common)
add_dependencies(record_test kestrum-record)
