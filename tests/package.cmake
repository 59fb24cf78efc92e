# Installation and the Debian package, from the normal build only: the
# sanitizer build is not something to install.
if(NOT KESTRUM_SANITIZE AND NOT KESTRUM_FUZZ)
  add_test(NAME package_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${WITH_XVFB})
  set_tests_properties(package_test PROPERTIES TIMEOUT 600 RESOURCE_LOCK system_packages)
endif()
