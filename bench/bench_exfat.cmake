# bench_exfat [DIR]: the exFAT deleted-file scan and recovery on a card of
# 50,000 files with 5 % deleted, beside tsk_recover on the same image.
add_executable(bench_exfat ${CMAKE_CURRENT_LIST_DIR}/bench_exfat.cpp)
target_include_directories(bench_exfat PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_exfat PRIVATE nuvarin_exfat_engines)
target_compile_definitions(bench_exfat PRIVATE NUVARIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(bench bench_exfat)
