# The shown overlay above a focused full-screen game, on each desktop: openbox with and without a
# compositor, mutter and KWin; one program run each.
foreach(desktop openbox openbox-xcompmgr mutter kwin)
  tsd_e2e_test(e2e_overlay_fullscreen_${desktop} test_overlay_fullscreen.py $<TARGET_FILE:tovrik-sightdeck>
    $<TARGET_FILE:e2e_seed> $<TARGET_FILE:x_test_client> ${desktop})
endforeach()
