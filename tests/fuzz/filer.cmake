orvane_add_fuzzer(filer_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/filer_fuzz.cpp)
