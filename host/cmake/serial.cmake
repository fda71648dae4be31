# The serial port layer's own targets: the simulated receiver's tests, the
# end-to-end run under Xvfb and the serial benchmark (run on demand).
# The layer's unit tests (host/tests/linux/serial_*_test.cpp) are part of
# velmora_linux_tests.
if(VELMORA_BUILD_TESTS)
  add_executable(velmora_demo_tests
    ${CMAKE_SOURCE_DIR}/demo/tests/nmea_sky_test.cpp
    ${CMAKE_SOURCE_DIR}/demo/nmea_sky.cpp)
  target_link_libraries(velmora_demo_tests PRIVATE GTest::gtest_main)
  target_compile_options(velmora_demo_tests PRIVATE ${VELMORA_WARNINGS})
  gtest_discover_tests(velmora_demo_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS demo)
endif()
