# Match documents (the view, the thread's reused workspaces, the compact writer), per-match
# summaries, report and insights.
target_sources(tsd_analysis PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/match_doc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/match_workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compact_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/riot/insights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/riot/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/riot/summary.cpp
)
