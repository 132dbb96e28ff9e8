# CKvPathInfo's textual operations against a step-by-step model.
orvane_add_fuzzer(pathinfo_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathinfo_fuzz.cpp)
