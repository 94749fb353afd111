# The counter-strafe monitor of the real program: shots typed into xev through XTEST, read back
# from the Monitor view's screenshots and the saved session.
tsd_e2e_test(e2e_strafe test_strafe.py $<TARGET_FILE:tovrik-sightdeck> $<TARGET_FILE:x_test_client>
  $<TARGET_FILE:e2e_seed>)
