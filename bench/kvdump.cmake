# kvdump against hexdump -C and xxd, --encode against --json, with peak RSS beside time.
orvane_add_benchmark(kvdump_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvdump_bench.cpp)
target_link_libraries(kvdump_bench PRIVATE orvane_filer_codec)
# RapidJSON alone (rapidjson-dev, in /usr/include) reads the same JSON: Debian's fastest
# packaged reader, beside kvdump's own.
target_compile_definitions(kvdump_bench PRIVATE KVDUMP_PROGRAM="$<TARGET_FILE:kvdump>")
add_dependencies(kvdump_bench kvdump)
