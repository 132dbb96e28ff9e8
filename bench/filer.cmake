# The stream lives in a translation unit of its own and the benchmark is built without
# link-time optimisation, so that the compiler cannot devirtualise the stream calls.
orvane_add_benchmark(filer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/filer_bench.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/filer_bench_stream.cpp)
set_property(TARGET filer_bench PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/filer_bench.cpp PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
