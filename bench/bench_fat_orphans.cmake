# bench_fat_orphans [IMAGE ORIGINALS]: the deleted-file scan of a 50,000-file
# FAT32 volume whose 2,500 deleted files lie in five deleted folders with
# directory clusters far from their first ones (bench/make_fat_deleted_folders.sh).
add_executable(bench_fat_orphans ${CMAKE_CURRENT_LIST_DIR}/bench_fat_orphans.cpp)
target_include_directories(bench_fat_orphans PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_fat_orphans PRIVATE nuvarin_fat_fast)
target_compile_definitions(bench_fat_orphans PRIVATE
  NUVARIN_BENCH_FAT_FOLDERS_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make_fat_deleted_folders.sh")
add_dependencies(bench bench_fat_orphans)
