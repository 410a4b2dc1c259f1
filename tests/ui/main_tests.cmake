# The main window's tests: the file-type table, the result views.
if(TARGET nuvarin_results)
  nuvarin_add_test(test_main_results
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_types.cpp ${CMAKE_CURRENT_LIST_DIR}/test_main_results.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp
    LIBS nuvarin_results nuvarin_ui_test_support ENV QT_QPA_PLATFORM=offscreen TIMEOUT 120)
endif()
if(TARGET nuvarin_ui)
  nuvarin_add_test(test_main_window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_window.cpp ${CMAKE_CURRENT_LIST_DIR}/test_main_texts.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_main_condition.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp
    LIBS nuvarin_ui nuvarin_ui_test_support ENV QT_QPA_PLATFORM=offscreen TIMEOUT 300)
  add_dependencies(test_main_window nuvarin_language_files)
  # Finds the disk that holds a folder by its number in the machine's disk
  # list, which must not change meanwhile: apart from the loop-device tests.
  nuvarin_add_test(test_main_scan_logs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_scan_logs.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp
    LIBS nuvarin_ui nuvarin_ui_test_support ENV QT_QPA_PLATFORM=offscreen TIMEOUT 60 LOCK loop_devices)
  add_dependencies(test_main_scan_logs nuvarin_language_files)
  # The session as a user goes through it, against the command line.
  nuvarin_add_test(test_main_session
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_session.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp
    LIBS nuvarin_ui nuvarin_ui_test_support nuvarin_signature ENV QT_QPA_PLATFORM=offscreen TIMEOUT 600)
  add_dependencies(test_main_session nuvarin_language_files nuvarin)
  # What needs a real display, under Xvfb at 1280 x 800.
  find_program(NUVARIN_XVFB_RUN xvfb-run)
  if(NUVARIN_XVFB_RUN)
    add_test(NAME MainSessionOnScreen.UnderXvfb
      COMMAND ${NUVARIN_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:test_main_session>
              --gtest_filter=MainSessionOnScreen.*)
    set_tests_properties(MainSessionOnScreen.UnderXvfb PROPERTIES ENVIRONMENT "NUVARIN_TEST_PLATFORM=xcb" TIMEOUT 300
      LABELS ui)
  endif()
endif()
if(TARGET nuvarin_ui)
  # The result page's preview panel and thumbnail view on a card of deleted photos.
  nuvarin_add_test(test_main_preview
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_preview.cpp ${CMAKE_CURRENT_LIST_DIR}/test_main_thumbnails.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp
    LIBS nuvarin_ui nuvarin_ui_test_support ENV QT_QPA_PLATFORM=offscreen TIMEOUT 300)
  add_dependencies(test_main_preview nuvarin_language_files)
  nuvarin_place_preview_helpers(test_main_preview)
endif()
