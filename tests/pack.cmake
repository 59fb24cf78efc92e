# kestrum-pack, run as a real process.
kestrum_add_test(pack_findings_test SOURCES pack_findings_test.cpp TIMEOUT 60)
kestrum_add_test(pack_archive_test SOURCES pack_archive_test.cpp TIMEOUT 600)
foreach(pack_test pack_findings_test pack_archive_test)
  target_compile_definitions(${pack_test} PRIVATE
    KESTRUM_PACK="$<TARGET_FILE:kestrum-pack>"
    KESTRUM_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")
  add_dependencies(${pack_test} kestrum-pack)
endforeach()
