# The self-update road against the fake update host: the test program routes every host to this
# build folder's update port (beside the Riot one) and reads the update key the test makes.
math(EXPR TSD_E2E_UPDATE_PORT "25000 + 0x${tsd_e2e_hash} % 1000")
set(TSD_E2E_UPDATE_PKI ${CMAKE_CURRENT_BINARY_DIR}/e2e-update-pki)
add_executable(tovrik-sightdeck-e2e-update ${CMAKE_CURRENT_LIST_DIR}/e2e_update_main.cpp)
target_link_libraries(tovrik-sightdeck-e2e-update PRIVATE tsd_app)
target_compile_definitions(tovrik-sightdeck-e2e-update PRIVATE
  TSD_E2E_CONNECT_TO="::127.0.0.1:${TSD_E2E_UPDATE_PORT}" TSD_E2E_CA_FILE="${TSD_E2E_UPDATE_PKI}/ca.pem"
  TSD_E2E_UPDATE_KEY_FILE="${TSD_E2E_UPDATE_PKI}/update.pub")
tsd_e2e_test(e2e_update test_update.py
  --app $<TARGET_FILE:tovrik-sightdeck-e2e-update> --fake $<TARGET_FILE:fake_update>
  --installer $<TARGET_FILE:test_installer> --seed $<TARGET_FILE:e2e_seed> --port ${TSD_E2E_UPDATE_PORT} --pki ${TSD_E2E_UPDATE_PKI}
  --shots ${CMAKE_CURRENT_BINARY_DIR}/e2e-update-shots)
