# gpsvm.js: the page's Tailwind CSS, compiled at build time from
# src/index.html and wrapped in a script (build-gpsvm.mjs). Regenerated
# whenever the page or the Tailwind input changes, before the page files are
# packed. Also registers the page tests (web/tests/*.test.mjs, every file
# there, run by node's test runner in headless Chromium).

find_program(VELMORA_NODE NAMES node nodejs REQUIRED)

set(VELMORA_WEB_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(VELMORA_PAGE_DIR ${CMAKE_SOURCE_DIR}/src)

# The page's npm packages (Tailwind, playwright-core) come from the committed
# lock file. npm ci leaves node_modules/.package-lock.json behind; when it is
# missing or older than the lock file (a fresh clone, a changed lock file), the
# build runs npm ci itself before compiling the page.
set(VELMORA_NPM_STAMP ${VELMORA_WEB_DIR}/node_modules/.package-lock.json)
find_program(VELMORA_NPM NAMES npm)
if(NOT VELMORA_NPM AND NOT EXISTS ${VELMORA_NPM_STAMP})
  message(FATAL_ERROR "The page's npm packages are missing and npm was not found: "
    "install npm, then run `npm ci` in ${VELMORA_WEB_DIR} (bash scripts/install-deps.sh does both).")
endif()
if(VELMORA_NPM)
  add_custom_command(
    OUTPUT ${VELMORA_NPM_STAMP}
    COMMAND ${VELMORA_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${VELMORA_NPM_STAMP}
    DEPENDS ${VELMORA_WEB_DIR}/package-lock.json
    WORKING_DIRECTORY ${VELMORA_WEB_DIR}
    COMMENT "Installing the page's npm packages from web/package-lock.json (npm ci)"
    VERBATIM)
endif()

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
# Only an order: npm ci (also run by scripts/install-deps.sh) refreshes the
# stamp without changing what gpsvm.js is made from.
if(VELMORA_NPM)
  add_custom_target(velmora_npm_packages DEPENDS ${VELMORA_NPM_STAMP})
  add_dependencies(velmora_gpsvm velmora_npm_packages)
endif()

if(VELMORA_BUILD_TESTS)
  # node discovers every *.test.mjs under tests/ when the test runs, so files
  # added by anyone are picked up without reconfiguring. One file at a time:
  # each launches its own browser and the machine is small.
  add_test(NAME web_tests
    COMMAND ${VELMORA_NODE} --test --test-concurrency=1 tests/
    WORKING_DIRECTORY ${VELMORA_WEB_DIR})
  set_tests_properties(web_tests PROPERTIES
    TIMEOUT 2400
    ENVIRONMENT "VELMORA_GPSVM_JS=${VELMORA_GPSVM_JS};VELMORA_DEMO_RECEIVER=$<TARGET_FILE:velmora-demo-receiver>")
endif()
