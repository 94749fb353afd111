# The stand-in for SnapKey.exe.
add_executable(fake_snapkey fake_snapkey.cpp)
target_link_libraries(fake_snapkey PRIVATE nlohmann_json::nlohmann_json)
