# What a player sees in the main window, read through the web view's accessibility tree, against
# the analyze road's fakes.
tsd_e2e_test(e2e_views test_views.py
  --app $<TARGET_FILE:tovrik-sightdeck-e2e> --fake $<TARGET_FILE:fake_riot> --gen $<TARGET_FILE:gen_matches>
  --seed $<TARGET_FILE:e2e_seed> --port ${TSD_E2E_RIOT_PORT} --pki ${TSD_E2E_PKI_DIR})
# The accessibility bindings (python3-gi, gir1.2-atspi-2.0) are the system Python's.
set_tests_properties(e2e_views PROPERTIES ENVIRONMENT "TSD_E2E_PYTHON=/usr/bin/python3")
