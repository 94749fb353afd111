# An X client that holds a key grab, for the global shortcut tests.
find_package(X11 REQUIRED)
add_executable(x_grab_key x_grab_key.cpp)
target_link_libraries(x_grab_key PRIVATE X11::X11)
