# Core unit tests: every host/tests/core/*_test.cpp, no display needed. The
# Windows build includes this file too (host/windows/windows.cmake) and leaves
# out the two suites that decode Brotli streams; it registers the suite's test
# itself (host/windows/tests.cmake).
if(VELMORA_BUILD_TESTS)
  file(GLOB VELMORA_CORE_TEST_SOURCES CONFIGURE_DEPENDS ${VELMORA_HOST_DIR}/tests/core/*_test.cpp)
  if(WIN32)
    list(FILTER VELMORA_CORE_TEST_SOURCES EXCLUDE REGEX "/(serve|page_assets)_test\\.cpp$")
  endif()
  add_executable(velmora_core_tests ${VELMORA_CORE_TEST_SOURCES})
  # The packed page files are compared with the files they were packed from,
  # and the page-side scripts with host/scripts/.
  target_link_libraries(velmora_core_tests PRIVATE
    velmora_core velmora_page_assets GTest::gtest_main GTest::gmock)
  target_include_directories(velmora_core_tests PRIVATE ${VELMORA_HOST_DIR}/tests)
  set(velmora_test_gpsvm "")
  if(TARGET velmora_gpsvm)
    set(velmora_test_gpsvm "${VELMORA_GPSVM_JS}")
  endif()
  set(velmora_test_generated_dir "")
  if(TARGET velmora_page_fonts)
    set(velmora_test_generated_dir "${VELMORA_GENERATED_PAGE_DIR}")
  endif()
  target_compile_definitions(velmora_core_tests PRIVATE
    VELMORA_TEST_PAGE_DIR="${CMAKE_SOURCE_DIR}/src"
    VELMORA_TEST_GPSVM_JS="${velmora_test_gpsvm}"
    VELMORA_TEST_GENERATED_PAGE_DIR="${velmora_test_generated_dir}"
    VELMORA_PAGE_SCRIPTS_DIR="${VELMORA_HOST_DIR}/scripts"
    VELMORA_TEST_VERSION="${PROJECT_VERSION}")
  if(NOT WIN32)
    gtest_discover_tests(velmora_core_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS core)
  endif()
endif()
