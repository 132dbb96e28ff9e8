# The Windows Installer package of this build tree, built with wixl (msitools) by
# packaging/make-msi.py from what `cmake --install` gives (target msi_package, part of the build):
#
#   packages/Orvane-<version>-x86.msi   32-bit tree (windows, windows-earlier)
#   packages/Orvane-<version>-x64.msi   64-bit tree; it holds the 32-bit library of the
#                                       32-bit tree ORVANE_WIN32_BUILD_DIR as well
#
# Included by the top level after the library's targets and before the tests, which use
# ORVANE_MSI and ORVANE_MSI_ARCH. The package takes its version from Orvane.dll's version
# resource; make-msi.py fails when that is not ORVANE_RELEASE_VERSION.
#
# make-msi.py reads PE files with pefile (python3-pefile), and the registry scripts through
# regscript_tree.exe, built here from the registrar of com/ and run under Wine in this
# tree's prefix (the package's rows follow the grammar that registration itself reads).

find_program(ORVANE_WIXL wixl)
find_program(ORVANE_MSIBUILD msibuild)
if(NOT ORVANE_WIXL OR NOT ORVANE_MSIBUILD)
  message(FATAL_ERROR "wixl and msibuild (packages wixl and msitools) build the Windows "
                      "Installer package: scripts/setup.sh installs them.")
endif()

# The interpreter of the packaging scripts: one that has pefile. Debian's python3-pefile
# belongs to the system's python3, which another python3 first on PATH may not see.
if(NOT ORVANE_PACKAGING_PYTHON)
  foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
    execute_process(COMMAND ${candidate} -c "import pefile" RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(ORVANE_PACKAGING_PYTHON ${candidate} CACHE FILEPATH
          "Python 3 with pefile, which runs packaging/make-msi.py")
      break()
    endif()
  endforeach()
  if(NOT ORVANE_PACKAGING_PYTHON)
    message(FATAL_ERROR "packaging/make-msi.py needs Python 3 with pefile (package "
                        "python3-pefile): scripts/setup.sh installs it.")
  endif()
endif()

# Prints the registry scripts of an Orvane.dll as the registrar parses them (not installed).
add_executable(regscript_tree ${ORVANE_SOURCE_DIR}/packaging/regscript_tree.cpp)
target_link_libraries(regscript_tree PRIVATE orvane_options orvane_com orvane_module_headers
                                             shell32)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_MSI_ARCH x64)
else()
  set(ORVANE_MSI_ARCH x86)
endif()
set(ORVANE_MSI_DIR ${CMAKE_BINARY_DIR}/packages)
set(ORVANE_MSI ${ORVANE_MSI_DIR}/Orvane-${ORVANE_RELEASE_VERSION}-${ORVANE_MSI_ARCH}.msi)

set(ORVANE_MSI_TREES ${CMAKE_BINARY_DIR})
set(ORVANE_MSI_INPUTS)
if(ORVANE_MSI_ARCH STREQUAL "x64")
  list(APPEND ORVANE_MSI_TREES ${ORVANE_WIN32_BUILD_DIR})
  list(APPEND ORVANE_MSI_INPUTS ${ORVANE_WIN32_BUILD_DIR}/bin/Orvane.dll
                                ${ORVANE_WIN32_BUILD_DIR}/THIRD-PARTY-NOTICES.txt)
endif()

# Everything that the install rules take from the source tree.
file(GLOB ORVANE_MSI_SOURCE_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS
  ${ORVANE_SOURCE_DIR}/include/orvane/*
  ${ORVANE_SOURCE_DIR}/packaging/*.py ${ORVANE_SOURCE_DIR}/packaging/*.wxs
  ${ORVANE_SOURCE_DIR}/docs/*.md ${ORVANE_SOURCE_DIR}/docs/*.svg
  ${ORVANE_SOURCE_DIR}/README.md ${ORVANE_SOURCE_DIR}/LICENSE)
set(ORVANE_MSI_TARGETS Orvane orvane_guids regscript_tree)
if(TARGET kvdump)
  list(APPEND ORVANE_MSI_TARGETS kvdump)
endif()

add_custom_command(
  OUTPUT ${ORVANE_MSI}
  COMMAND ${ORVANE_PACKAGING_PYTHON} ${ORVANE_SOURCE_DIR}/packaging/make-msi.py ${ORVANE_MSI_TREES}
          --out ${ORVANE_MSI} --version ${ORVANE_RELEASE_VERSION} --work ${CMAKE_BINARY_DIR}/packaging
  DEPENDS ${ORVANE_MSI_TARGETS} ${ORVANE_MSI_SOURCE_FILES} ${ORVANE_MSI_INPUTS} ${ORVANE_NOTICES}
          ${ORVANE_SOURCE_DIR}/module/appid.h
  COMMENT "Building the Windows Installer package Orvane-${ORVANE_RELEASE_VERSION}-${ORVANE_MSI_ARCH}.msi"
  VERBATIM)
add_custom_target(msi_package ALL DEPENDS ${ORVANE_MSI})
