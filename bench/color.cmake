orvane_add_benchmark(color_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_bench.cpp)
