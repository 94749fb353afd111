# Installed and updated as a player meets it: the setup program of this version installs the test
# program (every host to the fake update host on a loopback port of this build folder, trusting the CA
# and the update key the test makes in e2e-install-pki/), and the next version's setup program
# (the same program carrying the next patch version, 0.2.5 after 0.2.4) is what the update host
# offers.
math(EXPR TSD_E2E_INSTALL_PORT "27000 + 0x${tsd_e2e_hash} % 1000")
set(TSD_E2E_INSTALL_PKI ${CMAKE_CURRENT_BINARY_DIR}/e2e-install-pki)
if(NOT TSD_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "e2e_install needs a major.minor.patch TSD_VERSION (got ${TSD_VERSION})")
endif()
math(EXPR tsd_next_patch "${CMAKE_MATCH_3} + 1")
set(TSD_E2E_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${tsd_next_patch}")
foreach(step "current;${TSD_VERSION}" "next;${TSD_E2E_NEXT_VERSION}")
  list(GET step 0 which)
  list(GET step 1 version)
  add_executable(tovrik-sightdeck-e2e-${which} ${CMAKE_CURRENT_LIST_DIR}/e2e_update_main.cpp)
  target_link_libraries(tovrik-sightdeck-e2e-${which} PRIVATE tsd_app)
  target_compile_definitions(tovrik-sightdeck-e2e-${which} PRIVATE
    TSD_E2E_CONNECT_TO="::127.0.0.1:${TSD_E2E_INSTALL_PORT}" TSD_E2E_CA_FILE="${TSD_E2E_INSTALL_PKI}/ca.pem"
    TSD_E2E_UPDATE_KEY_FILE="${TSD_E2E_INSTALL_PKI}/update.pub")
  tsd_program_version(tovrik-sightdeck-e2e-${which} ${version})
  tsd_installer(tovrik-sightdeck-e2e-${which}-setup tovrik-sightdeck-e2e-${which} VERSION ${version} ALL)
endforeach()
tsd_e2e_test(e2e_install test_install.py
  --setup ${CMAKE_BINARY_DIR}/bin/tovrik-sightdeck-e2e-current-setup --next-setup ${CMAKE_BINARY_DIR}/bin/tovrik-sightdeck-e2e-next-setup
  --version ${TSD_VERSION} --next-version ${TSD_E2E_NEXT_VERSION} --fake $<TARGET_FILE:fake_update> --seed $<TARGET_FILE:e2e_seed>
  --sign ${PROJECT_SOURCE_DIR}/scripts/sign_release.sh --port ${TSD_E2E_INSTALL_PORT} --pki ${TSD_E2E_INSTALL_PKI})
# The system's Python: the setup program's dialogs are read through its accessibility tree.
set_tests_properties(e2e_install PROPERTIES ENVIRONMENT "TSD_E2E_PYTHON=/usr/bin/python3")
