# The update host: the library part joins tsd_fakes; the program serves it for desktop tests.
# The test installer records how the updater started it.
target_sources(tsd_fakes PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_update.cpp)
add_executable(fake_update ${CMAKE_CURRENT_LIST_DIR}/fake_update_main.cpp)
target_link_libraries(fake_update PRIVATE tsd_fakes)
add_executable(test_installer ${CMAKE_CURRENT_LIST_DIR}/test_installer.cpp)
target_link_libraries(test_installer PRIVATE nlohmann_json::nlohmann_json)
