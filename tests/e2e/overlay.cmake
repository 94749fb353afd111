# The overlay window of the real program under openbox: shown and hidden by the side bar's
# button, above every window without taking the focus, and every click through to the window
# below it.
tsd_e2e_test(e2e_overlay test_overlay.py $<TARGET_FILE:tovrik-sightdeck> $<TARGET_FILE:e2e_seed>
  $<TARGET_FILE:x_test_client>)
