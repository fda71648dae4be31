# The Linux host: process start-up, window, web view environment and command
# bridge. Its display tests run under scripts/with-xvfb.sh.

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
    ENVIRONMENT "LANGUAGE=pt_BR:de_DE;LANG=C.UTF-8;XDG_DATA_HOME=${velmora_host_test_home}/data;XDG_CACHE_HOME=${velmora_host_test_home}/cache;XDG_CONFIG_HOME=${velmora_host_test_home}/config")

  # The real program: window, page, command line, closing, two starts.
  add_test(NAME host_window
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh /usr/bin/python3
            ${VELMORA_HOST_DIR}/tests/display/window_test.py $<TARGET_FILE:velmora-gps>)
  set_tests_properties(host_window PROPERTIES LABELS display TIMEOUT 600)
  # --help, --version and the start without a display (needs none).
  add_test(NAME host_command_line
    COMMAND /usr/bin/python3 ${VELMORA_HOST_DIR}/tests/display/command_line_test.py
            $<TARGET_FILE:velmora-gps> ${PROJECT_VERSION})
  set_tests_properties(host_command_line PROPERTIES LABELS display TIMEOUT 120)
  # The profile folder survives from one run to the next.
  add_test(NAME host_profile
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh /usr/bin/python3
            ${VELMORA_HOST_DIR}/tests/display/profile_test.py
            $<TARGET_FILE:velmora_host_display_tests>)
  set_tests_properties(host_profile PROPERTIES LABELS display TIMEOUT 300)
endif()

# Benchmarks, run on demand by host/bench/run_bench.py (not by ctest).
add_executable(velmora_host_bench EXCLUDE_FROM_ALL ${VELMORA_HOST_DIR}/bench/host_bench.cpp)
target_link_libraries(velmora_host_bench PRIVATE velmora_linux velmora_page_assets)

if(VELMORA_BUILD_TESTS)
  # The packed page itself in the web view: what it requests and how its
  # text is set, with no network.
  add_executable(velmora_page_requests_tests ${VELMORA_HOST_DIR}/tests/display/page_requests_test.cpp)
  target_link_libraries(velmora_page_requests_tests PRIVATE velmora_linux velmora_page_assets GTest::gtest)
  target_include_directories(velmora_page_requests_tests PRIVATE ${VELMORA_HOST_DIR}/tests)
  add_test(NAME host_page_requests
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:velmora_page_requests_tests>)
  set(velmora_page_test_home ${CMAKE_CURRENT_BINARY_DIR}/page-test-home)
  set_tests_properties(host_page_requests PROPERTIES LABELS display TIMEOUT 300
    ENVIRONMENT "LANG=C.UTF-8;XDG_DATA_HOME=${velmora_page_test_home}/data;XDG_CACHE_HOME=${velmora_page_test_home}/cache;XDG_CONFIG_HOME=${velmora_page_test_home}/config")
endif()
