# Riot web API client, content tables, match cache.
target_sources(tsd_analysis PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/riot/riot_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/valclient/content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matchstore/match_cache.cpp
)
# The outside addresses of this build; tests pass their own to the functions.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/riot/riot_api.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TSD_RIOT_API_DOMAIN=\"${TSD_RIOT_API_DOMAIN}\"")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/valclient/content.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TSD_CONTENT_API_BASE=\"${TSD_CONTENT_API_BASE}\"")
