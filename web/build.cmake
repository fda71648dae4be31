# gpsvm.js: the page's Tailwind CSS, compiled at build time from
# src/index.html and wrapped in a script (build-gpsvm.mjs). Regenerated
# whenever the page or the Tailwind input changes, before the page files are
# packed. Also registers the page tests (web/tests/*.test.mjs, every file
# there, run by node's test runner in headless Chromium).

find_program(VELMORA_NODE NAMES node nodejs REQUIRED)

set(VELMORA_WEB_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(VELMORA_PAGE_DIR ${CMAKE_SOURCE_DIR}/src)

add_custom_command(
  OUTPUT ${VELMORA_GPSVM_JS}
  COMMAND ${VELMORA_NODE} ${VELMORA_WEB_DIR}/build-gpsvm.mjs --out ${VELMORA_GPSVM_JS}
  DEPENDS
    ${VELMORA_PAGE_DIR}/index.html
    ${VELMORA_WEB_DIR}/build-gpsvm.mjs
    ${VELMORA_WEB_DIR}/tailwind/tailwind.config.cjs
    ${VELMORA_WEB_DIR}/tailwind/input.css
    ${VELMORA_WEB_DIR}/package-lock.json
  WORKING_DIRECTORY ${VELMORA_WEB_DIR}
  COMMENT "Compiling the page's Tailwind CSS into gpsvm.js"
  VERBATIM)
add_custom_target(velmora_gpsvm ALL DEPENDS ${VELMORA_GPSVM_JS})

if(VELMORA_BUILD_TESTS)
  # node discovers every *.test.mjs under tests/ when the test runs, so files
  # added by anyone are picked up without reconfiguring. One file at a time:
  # each launches its own browser and the machine is small.
  add_test(NAME web_tests
    COMMAND ${VELMORA_NODE} --test --test-concurrency=1 tests/
    WORKING_DIRECTORY ${VELMORA_WEB_DIR})
  set_tests_properties(web_tests PROPERTIES
    TIMEOUT 1200
    ENVIRONMENT "VELMORA_GPSVM_JS=${VELMORA_GPSVM_JS}")
endif()
