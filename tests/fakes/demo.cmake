# The demo's program and its settings (scripts/demo.sh). Everything of a demo run lives in
# TSD_DEMO_ROOT: the program's HOME, the matches, the fakes' certificates and the update key pair,
# made here once per folder with minisign (a key of the demo alone, never the release key).
# The program routes the Tovrik service's host, Riot's game services and every other host
# (Riot's web API, the content API) to four loopback ports from TSD_DEMO_PORT on; demo.env
# beside the program tells demo.sh the folder, the ports and the key.
if(NOT TSD_SANITIZE)
  string(MD5 tsd_demo_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tsd_demo_hash}" 0 3 tsd_demo_hash)
  math(EXPR tsd_demo_default_port "26000 + 0x${tsd_demo_hash} % 1000 * 4")
  set(TSD_DEMO_ROOT "${CMAKE_BINARY_DIR}/demo" CACHE PATH "Folder of the demo's runs")
  set(TSD_DEMO_PORT "${tsd_demo_default_port}" CACHE STRING "First of the demo's four loopback ports")

  find_program(MINISIGN minisign REQUIRED)
  set(tsd_demo_key_dir "${TSD_DEMO_ROOT}/update-key")
  if(NOT EXISTS "${tsd_demo_key_dir}/demo.pub" OR NOT EXISTS "${tsd_demo_key_dir}/demo.key")
    file(MAKE_DIRECTORY "${tsd_demo_key_dir}")
    execute_process(COMMAND ${MINISIGN} -G -W -f -p "${tsd_demo_key_dir}/demo.pub" -s "${tsd_demo_key_dir}/demo.key"
      RESULT_VARIABLE tsd_demo_rc OUTPUT_QUIET ERROR_VARIABLE tsd_demo_err INPUT_FILE /dev/null)
    if(NOT tsd_demo_rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the demo's update key: ${tsd_demo_err}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${tsd_demo_key_dir}/demo.pub" OUTPUT_VARIABLE tsd_demo_pubkey
    RESULT_VARIABLE tsd_demo_rc)
  if(NOT tsd_demo_rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${tsd_demo_key_dir}/demo.pub")
  endif()

  math(EXPR tsd_demo_riot_port "${TSD_DEMO_PORT}")
  math(EXPR tsd_demo_service_port "${TSD_DEMO_PORT} + 1")
  math(EXPR tsd_demo_services_port "${TSD_DEMO_PORT} + 2")
  math(EXPR tsd_demo_update_port "${TSD_DEMO_PORT} + 3")
  tsd_url_host(tsd_demo_service_host "${TSD_SERVICE_BASE_URL}")
  tsd_url_host(tsd_demo_manifest_host "${TSD_UPDATE_MANIFEST_URL}")
  if(NOT tsd_demo_manifest_host STREQUAL tsd_demo_service_host)
    message(FATAL_ERROR "the demo serves the update manifest from the Tovrik service's host")
  endif()
  set(tsd_demo_routes "${tsd_demo_service_host}:443:127.0.0.1:${tsd_demo_service_port}")
  tsd_game_services_routes(tsd_demo_routes ${tsd_demo_services_port})
  list(APPEND tsd_demo_routes "::127.0.0.1:${tsd_demo_riot_port}")
  list(JOIN tsd_demo_routes "," tsd_demo_routes)

  add_executable(tovrik-sightdeck-demo ${CMAKE_CURRENT_LIST_DIR}/demo_main.cpp)
  target_link_libraries(tovrik-sightdeck-demo PRIVATE tsd_app)
  target_compile_definitions(tovrik-sightdeck-demo PRIVATE
    TSD_DEMO_CONNECT_TO="${tsd_demo_routes}" TSD_DEMO_CA_FILE="${TSD_DEMO_ROOT}/pki/bundle.pem"
    TSD_DEMO_UPDATE_PUBKEY="${tsd_demo_pubkey}")
  file(WRITE "${CMAKE_BINARY_DIR}/bin/demo.env"
    "root='${TSD_DEMO_ROOT}'\nriot_port=${tsd_demo_riot_port}\nservice_port=${tsd_demo_service_port}\n"
    "services_port=${tsd_demo_services_port}\nupdate_port=${tsd_demo_update_port}\n"
    "service_host='${tsd_demo_service_host}'\nupdate_key='${tsd_demo_key_dir}/demo.key'\n"
    "version='${PROJECT_VERSION}'\n")
endif()
