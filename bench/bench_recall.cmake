# bench_recall CORPUS: recall per kind beside PhotoRec on a corpus made by
# bench/make_recall_corpus.sh.
add_executable(bench_recall ${CMAKE_CURRENT_LIST_DIR}/bench_recall.cpp)
target_include_directories(bench_recall PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_recall PRIVATE nuvarin_deepscan nuvarin_factory)
add_dependencies(bench bench_recall)
