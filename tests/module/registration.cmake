# Self-registration, type library and resources, tried with real COM clients under Wine.
# Included by tests/module/CMakeLists.txt.

if(NOT WIN32)
  return()
endif()

# Registration tests change HKEY_CLASSES_ROOT of the shared Wine prefix: they never run
# at the same time as each other (nor as any test that takes this lock).
set(ORVANE_REGISTRY_LOCK orvane_registry)

# regsvr32 and DllRegisterServer/DllUnregisterServer against HKEY_CLASSES_ROOT, and the
# resources of the library file.
orvane_add_test(registration_server_test WINDOWS_ONLY
  SOURCES registration_server_test.cpp
  LIBS orvane_module_headers advapi32 version)

# The registered type library, creation by ProgID, IDispatch, and a JScript client run
# by cscript (the script is copied next to the test program).
orvane_add_test(registration_automation_test WINDOWS_ONLY
  SOURCES registration_automation_test.cpp
  LIBS orvane_module_headers advapi32)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/registration_client.js
               ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/registration_client.js COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/registration_client.expected
               ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/registration_client.expected COPYONLY)

set_tests_properties(registration_server_test registration_automation_test
  PROPERTIES RESOURCE_LOCK ${ORVANE_REGISTRY_LOCK})

# Registration-free activation needs a prefix where nothing is registered: this test
# runs in a Wine prefix of its own.
add_executable(registration_regfree_test registration_regfree_test.cpp)
target_link_libraries(registration_regfree_test PRIVATE
  orvane_options gmock gtest gtest_main Orvane orvane_guids orvane_com_headers
  orvane_module_headers ole32 oleaut32 uuid)
orvane_include_root(registration_regfree_test tests PRIVATE)
add_test(NAME registration_regfree_test
  COMMAND ${ORVANE_WINE_RUN} --prefix ${CMAKE_BINARY_DIR}/wineprefix-regfree
          $<TARGET_FILE:registration_regfree_test>)
set_tests_properties(registration_regfree_test PROPERTIES TIMEOUT 900)

# The 32-bit and the 64-bit build registered side by side in one win64 prefix of their
# own. The client is built in both bitnesses; the 64-bit build runs the test against the
# 32-bit build's programs (build/windows).
if(NOT ORVANE_EARLIER_RELEASE)
  # (A GoogleTest program with a main of its own: its arguments say what to check.)
  add_executable(sidebyside_client sidebyside_client.cpp)
  target_link_libraries(sidebyside_client PRIVATE orvane_options orvane_com_headers orvane_guids
                                                  gtest ole32 oleaut32 uuid advapi32)
  orvane_include_root(sidebyside_client tests PRIVATE)
  target_link_options(sidebyside_client PRIVATE -municode)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME registration_sidebyside
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sidebyside.sh ${ORVANE_WINE_RUN}
                     ${CMAKE_BINARY_DIR}/wineprefix-sidebyside ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
                     ${ORVANE_WIN32_BUILD_DIR}/bin)
    set_tests_properties(registration_sidebyside PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
  endif()
endif()
