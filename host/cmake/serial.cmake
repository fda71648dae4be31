# The serial port layer's own targets: the port chooser on a display, the
# end-to-end run under Xvfb and the serial benchmarks (run on demand). The
# layer's unit tests (host/tests/linux/serial_*_test.cpp) are part of
# velmora_linux_tests; the simulated receiver's are in demo/.

if(VELMORA_BUILD_TESTS)
  # The port chooser on a display.
  add_executable(velmora_serial_display_tests ${VELMORA_HOST_DIR}/tests/serial/chooser_test.cpp)
  target_link_libraries(velmora_serial_display_tests PRIVATE velmora_linux velmora_page_assets GTest::gtest)
  target_compile_options(velmora_serial_display_tests PRIVATE ${VELMORA_WARNINGS})
  add_test(NAME serial_chooser
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:velmora_serial_display_tests>)
  set_tests_properties(serial_chooser PROPERTIES TIMEOUT 120 LABELS xvfb)

  # A whole-program test: SCRIPT (in host/tests/serial) drives the program
  # with the simulated receiver under Xvfb, through the X server and the
  # accessibility tree, and leaves SCREENSHOT in the build directory.
  function(velmora_program_test name script screenshot timeout)
    add_test(NAME ${name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh
        dbus-run-session -- /usr/bin/python3 ${VELMORA_HOST_DIR}/tests/serial/${script}
        $<TARGET_FILE:velmora-gps> $<TARGET_FILE:velmora-demo-receiver>
        ${CMAKE_BINARY_DIR}/${screenshot})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS xvfb)
  endfunction()

  # The whole program with the simulated receiver under Xvfb, driven through
  # the X server and read through the accessibility tree. Leaves a screenshot
  # of the connected window in the build directory.
  velmora_program_test(serial_e2e serial_e2e.py serial-e2e-connected.png 400)

  # Save Log, replaying the saved file and a typed device path, the same way.
  velmora_program_test(serial_save_replay_e2e save_replay_e2e.py serial-save-replay-e2e.png 400)

  # The Satellites view with the simulated receiver's multi-band output at
  # 38400 baud, the same way. Leaves a screenshot of the open view.
  velmora_program_test(serial_satellites_e2e satellites_e2e.py serial-satellites-e2e.png 300)

  # Old values after a reconnect: a receiver with a fix, then a silent one;
  # the metrics say they are from the previous connection.
  velmora_program_test(serial_freshness_e2e freshness_e2e.py serial-freshness-e2e.png 300)

  # Talking to the receiver, the same way, with the simulated receiver of
  # each family in turn (u-blox, u-blox 8, MediaTek, Airoha): Identify and
  # the Receiver pane, the baud switch taken and refused, 10 Hz confirmed by
  # the epoch count, a cold start's time to first fix. Leaves screenshots
  # after an Identify and after the baud switch.
  velmora_program_test(serial_receiver_e2e receiver_e2e.py serial-receiver-e2e.png 400)

  # A five-minute Site Test on the simulated receiver (its clock ten times
  # the wall clock's pace) ending in the report, and Save Report's five
  # files, the same way. Leaves a screenshot of the report.
  velmora_program_test(serial_site_test_e2e site_test_e2e.py serial-site-test-e2e.png 400)
endif()

# The serial benchmark (run on demand, not a test):
#   cmake --build <dir> --target velmora_serial_bench
#   scripts/with-xvfb.sh <dir>/bin/velmora_serial_bench [lines] [megabytes]
add_executable(velmora_serial_bench EXCLUDE_FROM_ALL ${VELMORA_HOST_DIR}/bench/serial_bench.cpp)
target_link_libraries(velmora_serial_bench PRIVATE velmora_linux velmora_nmea_sky)
target_compile_options(velmora_serial_bench PRIVATE ${VELMORA_WARNINGS})
set_target_properties(velmora_serial_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The receiver of the running-cost benchmark and the soak run (run on demand by
# host/bench/cost_bench.py, which builds it).
add_executable(velmora_nmea_feed EXCLUDE_FROM_ALL ${VELMORA_HOST_DIR}/bench/nmea_feed.cpp)
target_link_libraries(velmora_nmea_feed PRIVATE velmora_nmea_sky velmora_records util)
target_compile_options(velmora_nmea_feed PRIVATE ${VELMORA_WARNINGS})
set_target_properties(velmora_nmea_feed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
