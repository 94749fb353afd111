# Where the program's secrets go: a Riot key typed into Setup, a service token from the browser
# sign-in and the Riot Client's lockfile password, each used against its fake and then looked for
# in every file, log record, output line and page delivery of the run. The test program routes
# the service's host to fake_tovrik (the account test's port) and every other host to fake_riot,
# and trusts a bundle of both fakes' CAs that the test writes into e2e-secrets-pki/.
math(EXPR tsd_e2e_secrets_service_port "${TSD_E2E_RIOT_PORT} + 1000")
set(TSD_E2E_SECRETS_PKI_DIR ${CMAKE_CURRENT_BINARY_DIR}/e2e-secrets-pki)
tsd_e2e_program(tovrik-sightdeck-e2e-secrets
  "${tsd_e2e_service_host}:443:127.0.0.1:${tsd_e2e_secrets_service_port},::127.0.0.1:${TSD_E2E_RIOT_PORT}"
  "${TSD_E2E_SECRETS_PKI_DIR}/bundle.pem")
tsd_e2e_test(e2e_secrets test_secrets.py
  --app $<TARGET_FILE:tovrik-sightdeck-e2e-secrets> --riot-fake $<TARGET_FILE:fake_riot>
  --tovrik-fake $<TARGET_FILE:fake_tovrik> --client-fake $<TARGET_FILE:fake_riot_client>
  --gen $<TARGET_FILE:gen_matches> --seed $<TARGET_FILE:e2e_seed> --riot-port ${TSD_E2E_RIOT_PORT}
  --service-port ${tsd_e2e_secrets_service_port} --pki ${TSD_E2E_SECRETS_PKI_DIR}
  --host ${tsd_e2e_service_host} --node ${TSD_NODE})
