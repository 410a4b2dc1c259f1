# bench_ext4 [IMAGE]: the ext4 deleted-file scan on a 1 GiB volume of 20,000
find_package(OpenSSL REQUIRED)
# files with 5 % removed, its peak memory beside the journal's size, and the
# recovery of what it found checked against the removed files. ext4_peers.sh
# runs extundelete and ext4magic on the same image.
add_executable(bench_ext4 ${CMAKE_CURRENT_LIST_DIR}/bench_ext4.cpp)
target_include_directories(bench_ext4 PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_ext4 PRIVATE nuvarin_ext4 OpenSSL::Crypto)
target_compile_definitions(bench_ext4 PRIVATE
  NUVARIN_EXT4_BENCH_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make_ext4_bench_image.sh"
  NUVARIN_EXT4_PEERS_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ext4_peers.sh")
add_dependencies(bench bench_ext4)
