# The result page's data and models: the file-type table, the extension
# registry, the grouped findings with their checks and order.
add_library(nuvarin_results STATIC
  ${CMAKE_CURRENT_LIST_DIR}/file_icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common_texts.cpp
)
set_target_properties(nuvarin_results PROPERTIES AUTOMOC ON)
target_include_directories(nuvarin_results PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nuvarin_results PUBLIC nuvarin_language nuvarin_jobs nuvarin_storage Qt6::Core Qt6::Gui)
