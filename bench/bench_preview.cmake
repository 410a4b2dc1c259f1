# bench_preview [FOLDER]: how long each kind of finding takes from the click to
# what the panel shows (extraction, converter, picture decoding), on a card
# made by the preview tests' fixture scripts.
if(TARGET nuvarin_preview)
  add_executable(bench_preview ${CMAKE_CURRENT_LIST_DIR}/bench_preview.cpp)
  target_include_directories(bench_preview PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_preview PRIVATE NUVARIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_preview PRIVATE nuvarin_preview nuvarin_jobs)
  nuvarin_place_preview_helpers(bench_preview)
  add_dependencies(bench bench_preview)
endif()
