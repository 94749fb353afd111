# The spike countdown of the real program: its global hotkey pressed by xdotool while xev has the
# focus, the countdown read back from the Spike Timer view's screenshots.
tsd_e2e_test(e2e_spike test_spike.py $<TARGET_FILE:tovrik-sightdeck> $<TARGET_FILE:e2e_seed>)
