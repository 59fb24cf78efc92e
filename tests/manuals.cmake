# The manual pages as the build writes them (see cmake/packaging.cmake).
add_test(NAME manuals_test COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/manuals_test.sh ${CMAKE_BINARY_DIR}/man)
