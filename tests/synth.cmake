# The sound the player makes, captured through ALSA into a WAV file: the
# software-synthesizer build plays the tune; the default build stays silent.
kestrum_add_test(synth_test SOURCES synth_test.cpp sound_capture.cpp XVFB TIMEOUT 120)
target_compile_definitions(synth_test PRIVATE KESTRUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
