# The main window's tests: the file-type table, the result views.
if(TARGET nuvarin_results)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  nuvarin_add_test(test_main_results
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_types.cpp ${CMAKE_CURRENT_LIST_DIR}/test_main_results.cpp
            ${PROJECT_SOURCE_DIR}/tests/preview/qt_test_main.cpp
    LIBS nuvarin_results Qt6::Widgets Qt6::Test ENV QT_QPA_PLATFORM=offscreen TIMEOUT 120)
endif()
