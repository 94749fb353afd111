# The real program in a Wayland session: a headless weston with Xwayland, the Riot Client fake
# beside it for a match that opens the overlay (the live road's test program and fakes).
# (After live.cmake, which names them: the parts are read in the order of their names.)
tsd_e2e_test(e2e_wayland test_wayland.py
  --app $<TARGET_FILE:tovrik-sightdeck-e2e-live> --seed $<TARGET_FILE:e2e_seed> --pki ${TSD_E2E_LIVE_PKI_DIR}
  --client-fake $<TARGET_FILE:fake_riot_client> --services-port ${TSD_E2E_SERVICES_PORT})
