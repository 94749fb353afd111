# SnapKey with the real program and the fake SnapKey.exe.
tsd_e2e_test(e2e_snapkey test_snapkey.py --app $<TARGET_FILE:tovrik-sightdeck> --fake $<TARGET_FILE:fake_snapkey>
  --seed $<TARGET_FILE:e2e_seed>
  --shots ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
