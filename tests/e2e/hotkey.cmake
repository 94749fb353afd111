# The spike hotkey on a desktop of its own (Xvfb, no window manager): key presses by xdotool,
# another X client holding a key, xev as the focused window.
add_executable(hotkey_driver hotkey_driver.cpp)
target_link_libraries(hotkey_driver PRIVATE tsd_app)
add_test(NAME x11_hotkey COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/test_hotkey.py
  --driver $<TARGET_FILE:hotkey_driver> --grabber $<TARGET_FILE:x_grab_key>)
set_tests_properties(x11_hotkey PROPERTIES TIMEOUT 300 LABELS x11)
