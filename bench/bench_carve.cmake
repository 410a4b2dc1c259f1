# bench_carve IMAGE [--to DIR]: deep-scans a raw image and reports what was carved.
add_executable(bench_carve ${CMAKE_CURRENT_LIST_DIR}/bench_carve.cpp)
target_include_directories(bench_carve PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_carve PRIVATE nuvarin_deepscan nuvarin_factory)
add_dependencies(bench bench_carve)
