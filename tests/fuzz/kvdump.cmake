# kvdump: layouts over arbitrary bytes, and arbitrary JSON for --encode; decoded
# streams must encode back into the same bytes, and input read in pieces must give what
# the whole input gives.
orvane_add_fuzzer(kvdump_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvdump_fuzz.cpp)
target_link_libraries(kvdump_fuzz PRIVATE orvane_kvdump)

# Seeds for short runs: a JSON document ('J' first) and a layout over printable bytes.
set(kvdump_corpus ${CMAKE_CURRENT_BINARY_DIR}/kvdump_fuzz-corpus)
file(WRITE ${kvdump_corpus}/seed-json
  "J{\"kvdump\":1,\"layout\":\"*(d l i z s b2)\",\"records\":[\n"
  "{\"kind\":\"d\",\"offset\":0,\"value\":1.5},\n"
  "{\"kind\":\"d\",\"offset\":8,\"bits\":\"7ff8000000000001\"},\n"
  "{\"kind\":\"l\",\"offset\":16,\"value\":-2},{\"kind\":\"i\",\"value\":7},\n"
  "{\"kind\":\"z\",\"value\":4294967295},{\"kind\":\"s\",\"value\":null},\n"
  "{\"kind\":\"s\",\"value\":\"Gr\\u00fc\\u00dfe \\ud83d\\ude00 é\"},{\"kind\":\"s\",\"value\":\"\"},\n"
  "{\"units\":\"0061d800\",\"kind\":\"s\"},{\"value\":\"0aff\",\"kind\":\"b\"},\n"
  "{\"kind\":\"b\",\"value\":\"00ff\"}],\"trailing\":\"0a\"}\n")
file(WRITE ${kvdump_corpus}/seed-layout "*(d 2(l i) z b3)\nAAAAAAAABBBBCCCCDDDDEEEEFFFFGGG")

# The campaign's commands as docs/measurements.md shows them, with a small budget.
add_test(NAME kvdump_fuzz_campaign_command
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/campaign_command_test.sh ${ORVANE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/../fuzz-campaign-check)
set_tests_properties(kvdump_fuzz_campaign_command PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
