# The live road of the real program: the Riot Client fake beside it, the game services and the
# content API behind the test routes, no key. The test program routes every game-service host to
# the services fake's port and every other host to fake_riot's (the content API), and trusts the
# CA the Riot Client fake's program makes in e2e-live-pki/. The Riot Client itself is reached on
# the loopback address without any route.
math(EXPR TSD_E2E_SERVICES_PORT "${TSD_E2E_RIOT_PORT} + 1000")
set(TSD_E2E_LIVE_PKI_DIR ${CMAKE_CURRENT_BINARY_DIR}/e2e-live-pki)
set(tsd_live_routes "")
tsd_game_services_routes(tsd_live_routes ${TSD_E2E_SERVICES_PORT})
list(APPEND tsd_live_routes "::127.0.0.1:${TSD_E2E_RIOT_PORT}")
list(JOIN tsd_live_routes "," tsd_live_routes)
tsd_e2e_program(tovrik-sightdeck-e2e-live "${tsd_live_routes}" "${TSD_E2E_LIVE_PKI_DIR}/ca.pem")
tsd_e2e_test(e2e_live test_live.py
  --app $<TARGET_FILE:tovrik-sightdeck-e2e-live> --fake $<TARGET_FILE:fake_riot> --gen $<TARGET_FILE:gen_matches>
  --seed $<TARGET_FILE:e2e_seed> --port ${TSD_E2E_RIOT_PORT} --pki ${TSD_E2E_LIVE_PKI_DIR}
  --client-fake $<TARGET_FILE:fake_riot_client> --services-port ${TSD_E2E_SERVICES_PORT})
