# The Riot Client's local interface, the game services, live status and roster, the game launch
# and the live-client match source.
target_sources(tsd_analysis PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/valclient/local_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/valclient/game_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/valclient/live_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/valclient/live_match.cpp
  ${CMAKE_CURRENT_LIST_DIR}/valclient/launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/valclient/client_source.cpp
)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/valclient/game_services.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TSD_GLZ_ORIGIN_NA=\"${TSD_GLZ_ORIGIN_NA}\"" "TSD_GLZ_ORIGIN_LATAM=\"${TSD_GLZ_ORIGIN_LATAM}\""
  "TSD_GLZ_ORIGIN_BR=\"${TSD_GLZ_ORIGIN_BR}\"" "TSD_GLZ_ORIGIN_EU=\"${TSD_GLZ_ORIGIN_EU}\""
  "TSD_GLZ_ORIGIN_AP=\"${TSD_GLZ_ORIGIN_AP}\"" "TSD_GLZ_ORIGIN_KR=\"${TSD_GLZ_ORIGIN_KR}\""
  "TSD_PD_ORIGIN_TEMPLATE=\"${TSD_PD_ORIGIN_TEMPLATE}\"")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/valclient/launch.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TSD_VALORANT_SITE=\"${TSD_VALORANT_SITE}\"")
