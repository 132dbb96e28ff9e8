# Compiler settings shared by every target of the tree.
add_library(orvane_options INTERFACE)
target_include_directories(orvane_options INTERFACE
  ${ORVANE_SOURCE_DIR}/include ${ORVANE_SOURCE_DIR})

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(orvane_options INTERFACE -Wall -Wextra)
endif()

if(ORVANE_EARLIER_RELEASE)
  target_compile_definitions(orvane_options INTERFACE ORVANE_EARLIER_RELEASE=1)
endif()

if(WIN32)
  target_compile_definitions(orvane_options INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=0)
  # The C++ runtime is shared with the library's clients (same allocator, same
  # std::string and std::map), so the runtime DLLs travel with the binaries.
  set(ORVANE_RUNTIME_DLLS
    /usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll
    /usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++-6.dll
    /usr/i686-w64-mingw32/lib/libwinpthread-1.dll)
  file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  foreach(dll IN LISTS ORVANE_RUNTIME_DLLS)
    if(EXISTS ${dll})
      file(COPY ${dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    endif()
  endforeach()
endif()

if(ORVANE_SANITIZE AND NOT WIN32)
  target_compile_options(orvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(orvane_options INTERFACE -fsanitize=address,undefined)
endif()

if(ORVANE_FUZZ)
  target_compile_options(orvane_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# orvane_core_sources(<name> SOURCES ...): an object library of the portable core.
# Compiled with ORVANE_BUILDING so that the exported classes are dllexport when the
# objects are linked into Orvane.dll.
function(orvane_core_library name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  target_link_libraries(${name} PUBLIC orvane_options)
  target_compile_definitions(${name} PRIVATE ORVANE_BUILDING=1)
  set_property(GLOBAL APPEND PROPERTY ORVANE_CORE_LIBRARIES ${name})
endfunction()
