# CKvPathInfo against std::filesystem::path on drawing paths.
orvane_add_benchmark(pathinfo_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathinfo_bench.cpp)
