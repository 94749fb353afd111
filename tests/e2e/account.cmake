# The account road: sign-in through a real browser, restore, support upload and sign-out against
# the fake Tovrik service. The test program routes the service's host to the fake on this build
# folder's loopback port (next to the Riot one) and every other host to the Riot port.
tsd_url_host(tsd_e2e_service_host "${TSD_SERVICE_BASE_URL}")
math(EXPR TSD_E2E_SERVICE_PORT "${TSD_E2E_RIOT_PORT} + 1000")
set(TSD_E2E_SERVICE_PKI_DIR ${CMAKE_CURRENT_BINARY_DIR}/e2e-service-pki)
tsd_e2e_program(tovrik-sightdeck-e2e-account
  "${tsd_e2e_service_host}:443:127.0.0.1:${TSD_E2E_SERVICE_PORT},::127.0.0.1:${TSD_E2E_RIOT_PORT}"
  "${TSD_E2E_SERVICE_PKI_DIR}/ca.pem")
tsd_e2e_test(e2e_account test_account.py
  --app $<TARGET_FILE:tovrik-sightdeck-e2e-account> --fake $<TARGET_FILE:fake_tovrik>
  --seed $<TARGET_FILE:e2e_seed> --port ${TSD_E2E_SERVICE_PORT} --pki ${TSD_E2E_SERVICE_PKI_DIR}
  --host ${tsd_e2e_service_host} --node ${TSD_NODE})
