# Link opening: the opener's tests (a private XDG configuration, so they get a
# process of their own) and the support link clicked in the real window.
if(VELMORA_BUILD_TESTS)
  set(VELMORA_LINK_TEST_DIR ${VELMORA_HOST_DIR}/tests/link)

  add_executable(velmora_link_tests ${VELMORA_LINK_TEST_DIR}/opener_test.cpp)
  target_link_libraries(velmora_link_tests PRIVATE velmora_linux GTest::gtest_main)
  target_compile_definitions(velmora_link_tests PRIVATE
    VELMORA_RECORD_OPEN="${VELMORA_LINK_TEST_DIR}/record_open.py")
  target_compile_options(velmora_link_tests PRIVATE ${VELMORA_WARNINGS})
  gtest_discover_tests(velmora_link_tests DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS linux TIMEOUT 300)

  # The support link clicked in the real window: the program on a private X
  # display and session bus, a recording stand-in as the default browser.
  add_test(NAME link_support_link_e2e
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh
      dbus-run-session -- /usr/bin/python3 ${VELMORA_LINK_TEST_DIR}/support_link_e2e.py
      $<TARGET_FILE:velmora-gps> ${CMAKE_SOURCE_DIR}/src/index.html
      ${VELMORA_LINK_TEST_DIR}/record_open.py)
  set_tests_properties(link_support_link_e2e PROPERTIES TIMEOUT 300 LABELS xvfb)
endif()
