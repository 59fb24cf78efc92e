# The background music: the tune check, the tune as the library plays it, and
# the player process with good and bad tunes.
kestrum_add_test(tune_check_test SOURCES tune_check_test.cpp TIMEOUT 120)
target_compile_definitions(tune_check_test PRIVATE KESTRUM_DEMO_TUNE="${PROJECT_SOURCE_DIR}/demo/tune.mid")

kestrum_add_test(midi_playback_test SOURCES midi_playback_test.cpp XVFB TIMEOUT 180)

kestrum_add_test(music_process_test SOURCES music_process_test.cpp XVFB TIMEOUT 240)
