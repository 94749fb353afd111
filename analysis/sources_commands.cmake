# The analysis commands: settings, the analyze command, the pipeline and the web API source.
target_sources(tsd_analysis PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/riot/riot_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/riot/pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/riot/analyze_command.cpp
)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/riot/pipeline.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TSD_RIOT_PORTAL=\"${TSD_RIOT_PORTAL_HOST}\"")
