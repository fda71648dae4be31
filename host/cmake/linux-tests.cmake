# Linux backend tests that need no display (pseudo-terminals, sysfs, GLib):
# every host/tests/linux/*_test.cpp. Tests that need a display are separate
# ctest entries wrapped in scripts/with-xvfb.sh, registered by their area.
if(VELMORA_BUILD_TESTS)
  file(GLOB VELMORA_LINUX_TEST_SOURCES CONFIGURE_DEPENDS ${VELMORA_HOST_DIR}/tests/linux/*_test.cpp)
  if(VELMORA_LINUX_TEST_SOURCES)
    add_executable(velmora_linux_tests ${VELMORA_LINUX_TEST_SOURCES})
    target_link_libraries(velmora_linux_tests PRIVATE velmora_linux velmora_page_assets GTest::gtest_main GTest::gmock)
    target_include_directories(velmora_linux_tests PRIVATE ${VELMORA_HOST_DIR}/tests)
    # The table of serial bridge cases the page-side shim's tests run too.
    target_compile_definitions(velmora_linux_tests PRIVATE
      VELMORA_SERIAL_BRIDGE_CASES="${VELMORA_HOST_DIR}/tests/serial/bridge_cases.json")
    gtest_discover_tests(velmora_linux_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS linux)
  endif()
endif()
