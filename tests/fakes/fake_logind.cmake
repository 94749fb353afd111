# A stand-in for logind's Manager on a private system bus, for the shutdown case.
pkg_check_modules(FAKE_LOGIND_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
add_executable(fake_logind ${CMAKE_CURRENT_LIST_DIR}/fake_logind.cpp)
target_link_libraries(fake_logind PRIVATE PkgConfig::FAKE_LOGIND_GIO)
