# The Linux host: process start-up, window, web view environment and command
# bridge. Its display tests run under scripts/with-xvfb.sh.

# assemble_context() (velmora_core) takes the packed page files and the window
# icon from velmora_page_assets, which in turn uses the core's asset store: a
# cycle of two static libraries, so every program that links the core links
# the packed files after it.
if(TARGET velmora_page_assets)
  target_link_libraries(velmora_core INTERFACE velmora_page_assets)
endif()

if(VELMORA_BUILD_TESTS)
  # The start-up code in-process under Xvfb, with fixture pages.
  add_executable(velmora_host_display_tests ${VELMORA_HOST_DIR}/tests/display/host_display_test.cpp)
  target_link_libraries(velmora_host_display_tests PRIVATE
    velmora_linux velmora_page_assets GTest::gtest)
  target_include_directories(velmora_host_display_tests PRIVATE ${VELMORA_HOST_DIR}/tests)
  add_test(NAME host_display
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:velmora_host_display_tests>)
  set(velmora_host_test_home ${CMAKE_CURRENT_BINARY_DIR}/host-test-home)
  set_tests_properties(host_display PROPERTIES LABELS display TIMEOUT 300
    ENVIRONMENT "XDG_DATA_HOME=${velmora_host_test_home}/data;XDG_CACHE_HOME=${velmora_host_test_home}/cache;XDG_CONFIG_HOME=${velmora_host_test_home}/config")
endif()
