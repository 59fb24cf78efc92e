kestrum_add_test(hold_time_test SOURCES hold_time_test.cpp)
kestrum_add_test(reader_test SOURCES reader_test.cpp)
kestrum_add_test(drawing_test SOURCES drawing_test.cpp XVFB)
kestrum_add_test(player_process_test SOURCES player_process_test.cpp XVFB)
