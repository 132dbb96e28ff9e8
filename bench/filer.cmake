orvane_add_benchmark(filer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/filer_bench.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/filer_bench.cpp PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
