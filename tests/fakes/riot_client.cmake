# The fakes of the Riot Client's local interface and of Riot's game services, and their program.
target_sources(tsd_fakes PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_riot_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_game_services.cpp
)
add_executable(fake_riot_client ${CMAKE_CURRENT_LIST_DIR}/fake_riot_client_main.cpp)
target_link_libraries(fake_riot_client PRIVATE tsd_fakes)
