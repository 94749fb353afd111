# `make demo` as the README tells it, without a display: scripts/demo.sh with this build's demo
# program and fakes (its TSD_DEMO_ROOT is this build folder's demo/), walking the steps itself.
tsd_e2e_test(e2e_demo test_demo.py --script ${PROJECT_SOURCE_DIR}/scripts/demo.sh --bin ${CMAKE_BINARY_DIR}/bin
  --root ${TSD_DEMO_ROOT})
