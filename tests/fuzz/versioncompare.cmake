orvane_add_fuzzer(versioncompare_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/versioncompare_fuzz.cpp)
