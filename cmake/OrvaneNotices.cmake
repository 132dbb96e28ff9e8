# THIRD-PARTY-NOTICES.txt of this tree (installed beside LICENSE, so in every package), and
# third-party.json, the same facts for the release's SPDX document: written at build time
# by packaging/third-party.py from the Debian package database and the packages'
# copyright files, for the toolchain's files that the install tree ships (the runtime
# DLLs) and those that the link puts into our binaries (MinGW-w64's start-up code and
# static libraries, GCC's libgcc and crtbegin/crtend), and the packages whose headers are
# compiled in (libstdc++'s, MinGW-w64's, clang's own). Written again whenever a package
# changes (the database's status file is a dependency), so it cannot go stale.
#
# Sets ORVANE_NOTICES and ORVANE_THIRD_PARTY_JSON.

include(GNUInstallDirs)

set(ORVANE_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
set(ORVANE_THIRD_PARTY_JSON ${CMAKE_BINARY_DIR}/third-party.json)
set(args)
foreach(dll IN LISTS ORVANE_RUNTIME_DLLS)
  get_filename_component(name ${dll} NAME)
  list(APPEND args --shipped ${CMAKE_INSTALL_BINDIR}/${name}=${dll})
endforeach()
# What the compiler driver links into every DLL and program of the target besides the
# objects and import libraries (clang++ -### of a link shows them).
set(compiler ${CMAKE_CXX_COMPILER})
if(ORVANE_GNU_CXX)
  set(compiler ${ORVANE_GNU_CXX})
endif()
set(static)
foreach(name dllcrt2.o crt2.o libmingw32.a libmingwex.a libmoldname.a libgcc.a crtbegin.o crtend.o)
  execute_process(COMMAND ${compiler} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${compiler} does not know where ${name} is")
  endif()
  get_filename_component(path ${path} REALPATH)
  list(APPEND static ${path})
  list(APPEND args --static ${path})
endforeach()
# A header of each package whose headers the sources include (tests/packaging/
# notices_test.py checks from the build's dependency log that no other package's are).
execute_process(COMMAND ${compiler} -print-file-name=include
                OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND args --compiled ${gcc_include}/c++/string
                 --compiled /usr/${ORVANE_MINGW_PREFIX}/include/windows.h)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                  OUTPUT_VARIABLE resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND args --compiled ${resource_dir}/include/vadefs.h)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(arch x64)
else()
  set(arch x86)
endif()
add_custom_command(
  OUTPUT ${ORVANE_NOTICES} ${ORVANE_THIRD_PARTY_JSON}
  COMMAND ${Python3_EXECUTABLE} ${ORVANE_SOURCE_DIR}/packaging/third-party.py
          --notices ${ORVANE_NOTICES} --json ${ORVANE_THIRD_PARTY_JSON} --arch ${arch} ${args}
  DEPENDS ${ORVANE_SOURCE_DIR}/packaging/third-party.py ${ORVANE_RUNTIME_DLLS} ${static}
          /var/lib/dpkg/status
  COMMENT "Writing THIRD-PARTY-NOTICES.txt"
  VERBATIM)
add_custom_target(third_party_notices ALL DEPENDS ${ORVANE_NOTICES} ${ORVANE_THIRD_PARTY_JSON})
