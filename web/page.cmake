# The page build, included by desktop/CMakeLists.txt: `npm ci` once per change of the lock
# file (scripts/web-packages, behind a stamp inside node_modules that `make format-check` shares),
# then the Vite build into this build tree, and the page's tests (Vitest tables, Chromium flows
# against a fake and against the real back end).
# Sets HOLLYFERN_PAGE_DIR, PAGE_SCRIPTS, PAGE_STYLES, page_script_name and page_style_name for
# the embedding step.
find_program(HOLLYFERN_NODE node REQUIRED)
find_program(HOLLYFERN_NPM npm REQUIRED)

set(WEB_DIR "${PROJECT_SOURCE_DIR}/web")
set(HOLLYFERN_PAGE_DIR "${CMAKE_BINARY_DIR}/web/dist")
set(page_script_name index.js)
set(page_style_name index.css)
set(PAGE_SCRIPTS "${HOLLYFERN_PAGE_DIR}/assets/${page_script_name}")
set(PAGE_STYLES "${HOLLYFERN_PAGE_DIR}/assets/${page_style_name}")

set(WEB_MODULES_STAMP "${WEB_DIR}/node_modules/.hollyfern-npm-ci")
add_custom_command(
  OUTPUT "${WEB_MODULES_STAMP}"
  COMMAND "${CMAKE_COMMAND}" -E env "NPM=${HOLLYFERN_NPM}" "${PROJECT_SOURCE_DIR}/scripts/web-packages"
  WORKING_DIRECTORY "${WEB_DIR}"
  DEPENDS "${WEB_DIR}/package.json" "${WEB_DIR}/package-lock.json"
  COMMENT "Installing the page's npm packages (npm ci)"
  VERBATIM)

file(GLOB_RECURSE WEB_SOURCES CONFIGURE_DEPENDS "${WEB_DIR}/src/*")
add_custom_command(
  OUTPUT "${HOLLYFERN_PAGE_DIR}/index.html" ${PAGE_SCRIPTS} ${PAGE_STYLES}
  COMMAND "${HOLLYFERN_NODE}" node_modules/vite/bin/vite.js build --outDir "${HOLLYFERN_PAGE_DIR}"
          --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  DEPENDS "${WEB_MODULES_STAMP}" ${WEB_SOURCES} "${WEB_DIR}/index.html" "${WEB_DIR}/vite.config.js"
  COMMENT "Building the page (vite build)"
  VERBATIM)

# ---- the page's tests ----
# COST is about a test's seconds on two cores: ctest -j starts the long ones first.

# Registered only in a tree with the tests (HOLLYFERN_TESTS, the default).
if(NOT HOLLYFERN_TESTS)
  return()
endif()

# Pure helpers, in a time zone with daylight saving time so the day arithmetic meets a DST day.
add_test(NAME WebUnit
  COMMAND "${CMAKE_COMMAND}" -E env TZ=Europe/Berlin
          "${HOLLYFERN_NODE}" node_modules/vitest/vitest.mjs run --reporter=dot
  WORKING_DIRECTORY "${WEB_DIR}")
set_tests_properties(WebUnit PROPERTIES TIMEOUT 120 COST 30)

# The timeline's calendar arithmetic once more, in a zone without daylight saving time.
add_test(NAME WebUnitNoDst
  COMMAND "${CMAKE_COMMAND}" -E env TZ=Asia/Shanghai
          "${HOLLYFERN_NODE}" node_modules/vitest/vitest.mjs run --reporter=dot tests/unit/timelineDates.test.js
  WORKING_DIRECTORY "${WEB_DIR}")
set_tests_properties(WebUnitNoDst PROPERTIES TIMEOUT 120)

# The built page in Debian's Chromium, served with the real policy header, against a
# scriptable fake back end installed as the bridge.
add_test(NAME WebFlows
  COMMAND "${CMAKE_COMMAND}" -E env TZ=Europe/Berlin
          "${HOLLYFERN_NODE}" tests/flows/run.mjs --page "${HOLLYFERN_PAGE_DIR}" --suite fake
  WORKING_DIRECTORY "${WEB_DIR}")
set_tests_properties(WebFlows PROPERTIES TIMEOUT 360 COST 110)

# The same flows with the browser's compositor held stopped 400 ms of every second, as a loaded
# machine starves it while the page runs on: its timers fire, its drawings and scroll events
# wait. A flow that reads the page before it has drawn, or waits for a time, fails here.
add_test(NAME WebFlowsSlowFrames
  COMMAND "${CMAKE_COMMAND}" -E env TZ=Europe/Berlin
          "${HOLLYFERN_NODE}" tests/flows/run.mjs --page "${HOLLYFERN_PAGE_DIR}" --suite fake
          --frame-stops 400
  WORKING_DIRECTORY "${WEB_DIR}")
set_tests_properties(WebFlowsSlowFrames PROPERTIES TIMEOUT 480 COST 150)

# The same page against the real back end behind hollyfern-testhost.
add_test(NAME WebTesthostFlows
  COMMAND "${CMAKE_COMMAND}" -E env TZ=Europe/Berlin
          "${HOLLYFERN_NODE}" tests/flows/run.mjs --page "${HOLLYFERN_PAGE_DIR}" --suite testhost
          --testhost "$<TARGET_FILE:hollyfern-testhost>"
  WORKING_DIRECTORY "${WEB_DIR}")
set_tests_properties(WebTesthostFlows PROPERTIES TIMEOUT 300 COST 60)

# The form dialog, the native file drop and the settings view, each in both languages, against
# the fake back end and against the test host: suites of their own, so each stays well inside
# its time-out when the tests run side by side.
add_test(NAME WebFormsFlows
  COMMAND "${CMAKE_COMMAND}" -E env TZ=Europe/Berlin
          "${HOLLYFERN_NODE}" tests/flows/run.mjs --page "${HOLLYFERN_PAGE_DIR}" --suite forms
  WORKING_DIRECTORY "${WEB_DIR}")
set_tests_properties(WebFormsFlows PROPERTIES TIMEOUT 360 COST 135)

add_test(NAME WebFormsTesthostFlows
  COMMAND "${CMAKE_COMMAND}" -E env TZ=Europe/Berlin
          "${HOLLYFERN_NODE}" tests/flows/run.mjs --page "${HOLLYFERN_PAGE_DIR}" --suite forms-testhost
          --testhost "$<TARGET_FILE:hollyfern-testhost>"
  WORKING_DIRECTORY "${WEB_DIR}")
set_tests_properties(WebFormsTesthostFlows PROPERTIES TIMEOUT 180 COST 50)
