# CKvPathInfo against std::filesystem::path on drawing paths.
orvane_add_benchmark(pathinfo_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathinfo_bench.cpp)
# (The code page 932 cases run the folder's operations with given lead bytes.)
target_link_libraries(pathinfo_bench PRIVATE orvane_pathinfo_headers)
