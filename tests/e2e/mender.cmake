# The repair tool against the real main program and a stand-in that never gets ready. The tool
# ends processes by name, so the test runs in a PID namespace of its own (the script sees to it).
add_executable(mender_standin mender_standin.cpp)
tsd_e2e_test(e2e_mender test_mender.py
  --mender $<TARGET_FILE:tovrik-mender> --app $<TARGET_FILE:tovrik-sightdeck> --standin $<TARGET_FILE:mender_standin>
  --screens ${CMAKE_BINARY_DIR}/screens)
