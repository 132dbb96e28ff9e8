# Compiler settings shared by every target of the tree, and the include roots that
# let each target see only the folders it may depend on.

add_library(orvane_options INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(orvane_options INTERFACE -Wall -Wextra)
endif()
if(ORVANE_EARLIER_RELEASE)
  target_compile_definitions(orvane_options INTERFACE ORVANE_EARLIER_RELEASE=1)
endif()
if(WIN32)
  target_compile_definitions(orvane_options INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=0)
endif()
if(WIN32 AND NOT ORVANE_COVERAGE)
  # Reproducible binaries: the folders of the sources and of the build tree are written
  # into debug information and __FILE__ under fixed names (/orvane and /orvane/build), so
  # the same sources give the same bytes wherever they are built. (The build tree's map
  # comes last: it is tried first, for a build tree inside the source folder.) Not in
  # coverage builds (cmake/OrvaneCoverage.cmake): gcov finds the sources by the paths
  # in the notes files, which the map would rewrite into folders that do not exist.
  set(ORVANE_PATH_MAP_OPTIONS
    -ffile-prefix-map=${ORVANE_SOURCE_DIR}=/orvane
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/orvane/build)
  target_compile_options(orvane_options INTERFACE ${ORVANE_PATH_MAP_OPTIONS})
endif()
if(ORVANE_SANITIZE AND NOT WIN32)
  target_compile_options(orvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(orvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(ORVANE_FUZZ)
  target_compile_options(orvane_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# The public headers (include/orvane/...).
add_library(orvane_headers INTERFACE)
target_include_directories(orvane_headers INTERFACE
  $<BUILD_INTERFACE:${ORVANE_SOURCE_DIR}/include>)

# orvane_include_root(<target> <folder> [PUBLIC|PRIVATE|INTERFACE])
# Internal headers are included by folder ("com/comptr.h"). Instead of the source root,
# which would expose every folder, a target gets an include root that holds only
# <folder> (a link to it in the build tree); a target sees the folders of the targets
# it links, and an include from any other folder fails to compile.
function(orvane_include_root target folder)
  set(scope PUBLIC)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${ORVANE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# orvane_core_library(<name> FOLDER <folder> SOURCES ... [LINKS ...])
# An object library of the library's code, and <name>_headers, its folder's include
# root alone (for tests of internal pieces). Compiled with ORVANE_BUILDING so that the
# exported classes are dllexport when the objects are linked into Orvane.dll; the DLL
# (or, natively, the static core library) links every such library.
function(orvane_core_library name)
  cmake_parse_arguments(A "" "FOLDER" "SOURCES;LINKS" ${ARGN})
  if(NOT TARGET ${name}_headers)
    add_library(${name}_headers INTERFACE)
    orvane_include_root(${name}_headers ${A_FOLDER} INTERFACE)
  endif()
  add_library(${name} OBJECT ${A_SOURCES})
  target_link_libraries(${name} PUBLIC orvane_options orvane_headers ${name}_headers ${A_LINKS})
  target_compile_definitions(${name} PRIVATE ORVANE_BUILDING=1)
  set_property(GLOBAL APPEND PROPERTY ORVANE_CORE_LIBRARIES ${name})
endfunction()

# The MinGW runtime DLLs, found through the compiler. The C++ runtime is shared with
# the library's clients (same allocator, same std::string and std::map), so these DLLs
# travel with the binaries.
function(orvane_find_runtime_dlls out)
  set(dlls)
  # The GCC runtime unwinds with DWARF-2 tables on i686 and with SEH on x64.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(gcc_runtime libgcc_s_seh-1.dll)
  else()
    set(gcc_runtime libgcc_s_dw2-1.dll)
  endif()
  # (GCC's runtime: with clang, g++ of the same target says where it is.)
  set(compiler ${CMAKE_CXX_COMPILER})
  if(ORVANE_GNU_CXX)
    set(compiler ${ORVANE_GNU_CXX})
  endif()
  foreach(name ${gcc_runtime} libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${compiler} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${compiler} does not know where ${name} is "
                          "(-print-file-name=${name} gave '${path}')")
    endif()
    list(APPEND dlls ${path})
  endforeach()
  set(${out} ${dlls} PARENT_SCOPE)
endfunction()

if(WIN32)
  orvane_find_runtime_dlls(ORVANE_RUNTIME_DLLS)
  file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  file(COPY ${ORVANE_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()
