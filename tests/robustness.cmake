# Damaged and hostile archives, and termination signals, against the real
# player. Both count the shared-memory segments the player leaves.
kestrum_add_test(bad_input_test SOURCES bad_input_test.cpp XVFB TIMEOUT 600
  LABELS robustness RESOURCE_LOCK shm)
kestrum_add_test(signal_test SOURCES signal_test.cpp XVFB TIMEOUT 300
  LABELS robustness RESOURCE_LOCK shm)
