# CKvPathInfo's textual operations against a step-by-step model.
orvane_add_fuzzer(pathinfo_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathinfo_fuzz.cpp)
# (It also runs the operations with given lead bytes, from the folder's own header.)
target_link_libraries(pathinfo_fuzz PRIVATE orvane_pathinfo_headers)
