# Self-registration of Orvane.dll: DllRegisterServer/DllUnregisterServer
# and the resources (registry scripts, type library, string table, version, manifest).
# Included by module/CMakeLists.txt before the library target is defined.

list(APPEND ORVANE_REGISTRATION_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/registration.cpp)

# The resource script is compiled by a command of its own rather than through CMake's
# RC language support: the project's common compile options (warnings for the C and
# C++ compilers) would otherwise reach windres as well. windres looks for the files
# the script names (scripts, manifest, the generated Orvane.tlb) on its include path.
set(ORVANE_RC_DEFINES)
if(ORVANE_EARLIER_RELEASE)
  list(APPEND ORVANE_RC_DEFINES -DORVANE_EARLIER_RELEASE=1)
endif()
# The activation manifest names the processor architecture of this build.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_MANIFEST_ARCH amd64)
else()
  set(ORVANE_MANIFEST_ARCH x86)
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/orvane.manifest.in
               ${CMAKE_CURRENT_BINARY_DIR}/orvane.manifest @ONLY)
set(ORVANE_RES_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/orvane_res.o)
add_custom_command(
  OUTPUT ${ORVANE_RES_OBJECT}
  COMMAND ${CMAKE_RC_COMPILER} ${ORVANE_RC_DEFINES}
          -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${CMAKE_CURRENT_BINARY_DIR} -I ${ORVANE_GENERATED}
          -O coff -i ${CMAKE_CURRENT_SOURCE_DIR}/orvane.rc -o ${ORVANE_RES_OBJECT}
  DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/orvane.rc
    ${CMAKE_CURRENT_SOURCE_DIR}/registration.h
    ${CMAKE_CURRENT_SOURCE_DIR}/orvane.rgs
    ${CMAKE_CURRENT_SOURCE_DIR}/kvistreamfiler.rgs
    ${CMAKE_CURRENT_BINARY_DIR}/orvane.manifest
    ${ORVANE_GENERATED}/Orvane.tlb
    orvane_idl
  COMMENT "Compiling the resources of Orvane.dll"
  VERBATIM)
set_source_files_properties(${ORVANE_RES_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
list(APPEND ORVANE_REGISTRATION_SOURCES ${ORVANE_RES_OBJECT})
