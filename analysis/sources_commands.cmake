# The analysis commands: settings, the analyze command, the pipeline and the web API source.
target_sources(tsd_analysis PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/riot/riot_settings.cpp
)
