# The spike hotkey on a desktop of its own (Xvfb, no window manager): key presses by xdotool,
# another X client holding a key, xev as the focused window.
add_executable(hotkey_driver hotkey_driver.cpp)
target_link_libraries(hotkey_driver PRIVATE tsd_app)
tsd_e2e_test(x11_hotkey test_hotkey.py --driver $<TARGET_FILE:hotkey_driver> --grabber $<TARGET_FILE:x_grab_key>)
