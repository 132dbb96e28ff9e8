# cmake --install: the library for C++ and COM clients, as a CMake package.
#
#   bin/                 Orvane.dll, the C++ runtime DLLs it shares with its clients,
#                        kvdump.exe, Orvane.pdb and kvdump.pdb (their debug information)
#   lib/                 libOrvane.dll.a (import library), liborvane_guids.a (the
#                        identifiers of the interface description)
#   include/orvane/      the public headers, orvane_idl.h and components.h
#   lib/cmake/Orvane/    OrvaneConfig.cmake, OrvaneConfigVersion.cmake: the imported
#                        target Orvane::Orvane
#   share/doc/Orvane/    the user's guide (guide.md, kvdump.md, behaviour.md, measurements.md,
#                        palette.svg), README.md (its links to docs/ made relative to this
#                        folder), LICENSE (ours) and THIRD-PARTY-NOTICES.txt (the licences of
#                        the runtime DLLs and of what the toolchain links into our binaries)
#
# A consumer: find_package(Orvane 10.3 REQUIRED) and target_link_libraries(app
# PRIVATE Orvane::Orvane), built with the same toolchain (see the README on the ABI).

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

target_include_directories(orvane_headers INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(orvane_guids PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(orvane_guids PROPERTIES EXPORT_NAME guids)
set_target_properties(orvane_headers PROPERTIES EXPORT_NAME headers)
# COM and OLE Automation come with every client of the library.
target_link_libraries(Orvane INTERFACE ole32 oleaut32 uuid)

# --strip rewrites the binaries: with SOURCE_DATE_EPOCH=0 the tools write no time stamp,
# so the installed Orvane.dll keeps the bytes of the (already stripped) build.
install(CODE "set(ENV{SOURCE_DATE_EPOCH} 0)")
install(TARGETS Orvane orvane_headers orvane_guids
  EXPORT OrvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${ORVANE_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
# The toolchain's runtime DLLs come with their debug information; --strip drops it
# from them as from the library's own binaries, with the strip of the binutils they were
# linked with (llvm-strip refuses GCC's libstdc++-6.dll: "invalid SymbolTableIndex").
set(ORVANE_RUNTIME_STRIP ${CMAKE_STRIP})
if(ORVANE_GNU_STRIP)
  set(ORVANE_RUNTIME_STRIP ${ORVANE_GNU_STRIP})
endif()
foreach(dll IN LISTS ORVANE_RUNTIME_DLLS)
  get_filename_component(name ${dll} NAME)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${ORVANE_RUNTIME_STRIP}\" --strip-debug
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"${ORVANE_RUNTIME_STRIP} could not strip ${name}\")
  endif()
endif()")
endforeach()
# The PDB of Orvane.dll (and of kvdump.exe) beside it, where debuggers look first for the
# file that the debug directory names.
if(ORVANE_DEBUG_FILE)
  install(FILES ${ORVANE_DEBUG_FILE} DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET kvdump)
    install(FILES $<TARGET_FILE_DIR:kvdump>/kvdump.pdb DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()
# The documents, which link one another by relative paths inside this one folder: the
# README's links into docs/ are rewritten for it (tests/packaging/installed_docs_test.py
# checks every link and image of the installed documents).
file(READ ${ORVANE_SOURCE_DIR}/README.md readme)
string(REPLACE "](docs/" "](" readme "${readme}")
set(ORVANE_INSTALLED_README ${CMAKE_BINARY_DIR}/doc/README.md)
if(EXISTS ${ORVANE_INSTALLED_README})
  file(READ ${ORVANE_INSTALLED_README} written)
endif()
if(NOT readme STREQUAL "${written}")
  file(WRITE ${ORVANE_INSTALLED_README} "${readme}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVANE_SOURCE_DIR}/README.md)
install(FILES ${ORVANE_SOURCE_DIR}/docs/guide.md ${ORVANE_SOURCE_DIR}/docs/kvdump.md
              ${ORVANE_SOURCE_DIR}/docs/behaviour.md ${ORVANE_SOURCE_DIR}/docs/measurements.md
              ${ORVANE_SOURCE_DIR}/docs/palette.svg ${ORVANE_INSTALLED_README}
              ${ORVANE_SOURCE_DIR}/LICENSE ${ORVANE_NOTICES}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${ORVANE_SOURCE_DIR}/include/orvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${ORVANE_GENERATED}/orvane/orvane_idl.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
if(TARGET kvdump)
  install(TARGETS kvdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)
install(EXPORT OrvaneTargets NAMESPACE Orvane:: DESTINATION ${ORVANE_CMAKE_DIR})
configure_package_config_file(${ORVANE_SOURCE_DIR}/cmake/OrvaneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrvaneConfig.cmake
  INSTALL_DESTINATION ${ORVANE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrvaneConfigVersion.cmake
  VERSION ${ORVANE_RELEASE_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrvaneConfig.cmake ${CMAKE_BINARY_DIR}/OrvaneConfigVersion.cmake
        DESTINATION ${ORVANE_CMAKE_DIR})
