# kvdump against hexdump -C and xxd, --encode against --json, with peak RSS beside time.
orvane_add_benchmark(kvdump_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvdump_bench.cpp)
target_link_libraries(kvdump_bench PRIVATE orvane_filer_codec)
# RapidJSON alone, reading the same JSON: the floor of --encode.
orvane_system_headers(kvdump_bench rapidjson/reader.h)
target_compile_definitions(kvdump_bench PRIVATE KVDUMP_PROGRAM="$<TARGET_FILE:kvdump>")
add_dependencies(kvdump_bench kvdump)
