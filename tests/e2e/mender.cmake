# The repair tool against the real main program and a stand-in that never gets ready. The tool
# ends processes by name, so the test runs in a PID namespace of its own (the script sees to it).
# Its support upload goes to the fake Tovrik service: a copy of the tool routes the service's host
# to this build folder's loopback port (beside the account test's) and trusts the CA made there.
math(EXPR TSD_E2E_MENDER_SERVICE_PORT "${TSD_E2E_RIOT_PORT} + 3000")
set(TSD_E2E_MENDER_PKI_DIR ${CMAKE_CURRENT_BINARY_DIR}/e2e-mender-pki)
add_executable(tovrik-mender-e2e mender_e2e_main.cpp)
target_link_libraries(tovrik-mender-e2e PRIVATE tsd_mender)
target_compile_definitions(tovrik-mender-e2e PRIVATE
  TSD_E2E_CONNECT_TO="${tsd_e2e_service_host}:443:127.0.0.1:${TSD_E2E_MENDER_SERVICE_PORT}"
  TSD_E2E_CA_FILE="${TSD_E2E_MENDER_PKI_DIR}/ca.pem")
add_executable(mender_standin mender_standin.cpp)
tsd_e2e_test(e2e_mender test_mender.py
  --mender $<TARGET_FILE:tovrik-mender> --app $<TARGET_FILE:tovrik-sightdeck> --standin $<TARGET_FILE:mender_standin>
  --screens ${CMAKE_BINARY_DIR}/screens
  --routed-mender $<TARGET_FILE:tovrik-mender-e2e> --fake $<TARGET_FILE:fake_tovrik> --seed $<TARGET_FILE:e2e_seed>
  --port ${TSD_E2E_MENDER_SERVICE_PORT} --pki ${TSD_E2E_MENDER_PKI_DIR} --host ${tsd_e2e_service_host} --logind $<TARGET_FILE:fake_logind>)
