# scripts/kestrum-record: plays a show on a private X server and records it.
kestrum_add_test(record_test SOURCES record_test.cpp sound_capture.cpp TIMEOUT 240)
target_compile_definitions(record_test PRIVATE KESTRUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
