# The job windows over real images made at test time.
nuvarin_add_test(test_ui_job_windows SOURCES test_scan_process_wnd.cpp test_search_process_wnd.cpp
  test_recover_process_wnd.cpp test_create_image_process_wnd.cpp test_preview_process_wnd.cpp
  job_wnd_test_support.cpp ui_test_main.cpp
  LIBS nuvarin_ui nuvarin_ui_test_support ENV QT_QPA_PLATFORM=offscreen TIMEOUT 180)
nuvarin_place_preview_helpers(test_ui_job_windows)
