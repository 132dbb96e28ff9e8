# Test helpers. Natively a test links the core's objects; in the Windows build it
# links Orvane.dll through its import library and runs under Wine as one ctest test.

function(orvane_add_googletest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

# orvane_add_test(<name> SOURCES ... [LIBS ...] [NATIVE_ONLY] [WINDOWS_ONLY] [NO_LIBRARY]
#                  [TIMEOUT s])
# Natively a test links the portable core; on Windows it links Orvane.dll and runs
# under Wine, unless NO_LIBRARY says that it links the pieces it tests (LIBS) itself.
function(orvane_add_test name)
  cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY;NO_LIBRARY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_NATIVE_ONLY AND WIN32)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE orvane_options orvane_headers gmock gtest gtest_main
                                        ${T_LIBS})
  orvane_include_root(${name} tests PRIVATE)
  if(WIN32)
    target_link_libraries(${name} PRIVATE orvane_com_headers orvane_guids ole32 oleaut32 uuid)
    if(T_NO_LIBRARY)
      # The exported classes are linked in, not imported.
      target_compile_definitions(${name} PRIVATE ORVANE_STATIC=1)
    else()
      target_link_libraries(${name} PRIVATE Orvane)
    endif()
  elseif(NOT T_NO_LIBRARY)
    target_link_libraries(${name} PRIVATE orvane_core)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# orvane_add_fuzzer(<name> SOURCES ... [SECONDS n]): a libFuzzer target (clang,
# ASan+UBSan). ctest runs it for a short, bounded time as a regression check;
# run the binary by hand with -max_total_time=N for longer campaigns.
set(ORVANE_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs under ctest")
function(orvane_add_fuzzer name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS ${ORVANE_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE orvane_core orvane_options)
  orvane_include_root(${name} tests PRIVATE)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${F_SECONDS} -seed=1 -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# orvane_add_benchmark(<name> SOURCES ...): Google Benchmark, native only.
function(orvane_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE orvane_core orvane_options benchmark::benchmark)
endfunction()
