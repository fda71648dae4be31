# Tests of the Windows program. A cross build runs them under Wine on a
# virtual X display (scripts/with-xvfb.sh), in a Wine prefix made fresh for
# each test run inside the build folder; one Wine test runs at a time.
set(VELMORA_WIN_TEST_DIR ${VELMORA_HOST_DIR}/tests/windows)

# The opener's helpers: a recording stand-in for a program that opens URLs,
# and a reader of a window's texts.
add_executable(velmora_record_open WIN32 ${VELMORA_WIN_TEST_DIR}/record_open.cpp)
add_executable(velmora_dialog_probe ${VELMORA_WIN_TEST_DIR}/dialog_probe.cpp)
# The program's own save and open dialogs, shown alone for a test to drive.
add_executable(velmora_picker_probe ${VELMORA_WIN_TEST_DIR}/picker_probe.cpp)
target_link_libraries(velmora_picker_probe PRIVATE velmora_windows)
foreach(helper velmora_record_open velmora_dialog_probe velmora_picker_probe)
  target_compile_options(${helper} PRIVATE ${VELMORA_STRICT_WARNINGS})
  if(NOT MSVC)
    target_link_options(${helper} PRIVATE -municode)
  endif()
endforeach()

add_executable(velmora_windows_tests ${VELMORA_WIN_TEST_DIR}/opener_test.cpp
  ${VELMORA_WIN_TEST_DIR}/log_files_test.cpp)
target_link_libraries(velmora_windows_tests PRIVATE velmora_windows velmora_page_assets GTest::gtest_main)
target_compile_options(velmora_windows_tests PRIVATE ${VELMORA_STRICT_WARNINGS})
# The serial commands' shared request and reply table, read from the source
# tree (under Wine through its Z: drive, the Unix root).
if(CMAKE_CROSSCOMPILING)
  set(velmora_bridge_cases "Z:${VELMORA_HOST_DIR}/tests/serial/bridge_cases.json")
else()
  set(velmora_bridge_cases "${VELMORA_HOST_DIR}/tests/serial/bridge_cases.json")
endif()
target_compile_definitions(velmora_windows_tests PRIVATE VELMORA_SERIAL_BRIDGE_CASES="${velmora_bridge_cases}")
add_dependencies(velmora_windows_tests velmora_record_open)
set_target_properties(velmora_windows_tests velmora_record_open velmora_dialog_probe velmora_picker_probe velmora_core_tests
  PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME windows_core COMMAND velmora_core_tests)
  add_test(NAME windows_opener COMMAND velmora_windows_tests)
  set_tests_properties(windows_core windows_opener PROPERTIES LABELS windows TIMEOUT 300)
  return()
endif()

set(VELMORA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(velmora_xvfb ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh)
set(velmora_wine_run bash ${velmora_xvfb} bash ${VELMORA_WIN_TEST_DIR}/wine-run.sh ${VELMORA_WINE_PREFIX})

add_test(NAME windows_wine_prefix
  COMMAND bash ${velmora_xvfb} bash ${VELMORA_WIN_TEST_DIR}/wine-prefix.sh ${VELMORA_WINE_PREFIX})
set_tests_properties(windows_wine_prefix PROPERTIES
  FIXTURES_SETUP wine_prefix LABELS windows TIMEOUT 300 RESOURCE_LOCK wine)

# The core's test suite, built for Windows.
add_test(NAME windows_core COMMAND ${velmora_wine_run} wine $<TARGET_FILE:velmora_core_tests>)
# Link opening through the Windows shell; Save Log's, Save Report's and the
# recordings' commands with the dialogs answered by the test.
add_test(NAME windows_opener COMMAND ${velmora_wine_run} wine $<TARGET_FILE:velmora_windows_tests>
  --gtest_filter=-SaveSiteReport.ALinkPlantedInTheFolderIsNotWrittenThrough)
# Save Report beside links planted in its folder: Wine makes none itself, so
# the script plants Unix links in the prefix first.
add_test(NAME windows_report_links
  COMMAND ${velmora_wine_run} bash ${VELMORA_WIN_TEST_DIR}/planted_links.sh $<TARGET_FILE:velmora_windows_tests>)
# The program on a machine without the web view runtime (Wine has none).
add_test(NAME windows_runtime_missing
  COMMAND ${velmora_wine_run} /usr/bin/python3 ${VELMORA_WIN_TEST_DIR}/runtime_missing_test.py
          $<TARGET_FILE:velmora-gps> $<TARGET_FILE:velmora_dialog_probe>)
# The real save and open dialogs, driven on the virtual display.
add_test(NAME windows_file_dialogs
  COMMAND ${velmora_wine_run} /usr/bin/python3 ${VELMORA_WIN_TEST_DIR}/file_dialogs_test.py
          $<TARGET_FILE:velmora_picker_probe>)
set_tests_properties(windows_core windows_opener windows_report_links windows_runtime_missing windows_file_dialogs
  PROPERTIES
  FIXTURES_REQUIRED wine_prefix LABELS windows TIMEOUT 300 RESOURCE_LOCK wine)

# The test engine: a WebView2Loader.dll of the tests' own, in its own
# folder (never beside the program in bin/, never in the zip). Its stub
# classes are written from the SDK's header at build time.
set(velmora_stand_in_dir ${VELMORA_WIN_TEST_DIR}/stand_in)
set(velmora_stand_in_gen ${CMAKE_BINARY_DIR}/stand-in-gen)
add_custom_command(
  OUTPUT ${velmora_stand_in_gen}/stand_in_stubs.hpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${velmora_stand_in_gen}
  COMMAND /usr/bin/python3 ${velmora_stand_in_dir}/make_stubs.py ${VELMORA_WEBVIEW2_DIR}/include/WebView2.h
          ${velmora_stand_in_gen}/stand_in_stubs.hpp
          ICoreWebView2Environment ICoreWebView2Controller4 ICoreWebView2 ICoreWebView2Settings9
          ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
          ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebMessageReceivedEventArgs
          ICoreWebView2NavigationStartingEventArgs ICoreWebView2NewWindowRequestedEventArgs
  DEPENDS ${velmora_stand_in_dir}/make_stubs.py ${VELMORA_WEBVIEW2_DIR}/include/WebView2.h
  COMMENT "Writing the test engine's stubs from WebView2.h"
  VERBATIM)
add_library(velmora_stand_in_loader SHARED ${velmora_stand_in_dir}/stand_in.cpp
  ${velmora_stand_in_dir}/WebView2Loader.def ${velmora_stand_in_gen}/stand_in_stubs.hpp)
target_include_directories(velmora_stand_in_loader PRIVATE ${velmora_stand_in_gen} ${velmora_stand_in_dir}
  ${VELMORA_HOST_DIR})
target_include_directories(velmora_stand_in_loader SYSTEM PRIVATE
  $<TARGET_PROPERTY:velmora_webview2,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(velmora_stand_in_loader PRIVATE nlohmann_json::nlohmann_json ole32 shlwapi user32 uuid)
target_compile_options(velmora_stand_in_loader PRIVATE ${VELMORA_STRICT_WARNINGS})
set_target_properties(velmora_stand_in_loader PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand-in)

# The program between its window and its page, with the test engine beside
# it: start-up, the page origin's requests, the bridge, navigation and
# windows; Save Log and Open Recording through the running program; the
# window on a 144-DPI display. The packer's inputs, key then file, for the
# bodies' comparison.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/page-files.txt CONTENT "$<JOIN:${VELMORA_PACK_ARGS},\n>\n")
foreach(web_view_case page files dpi)
  add_test(NAME windows_web_view_${web_view_case}
    COMMAND ${velmora_wine_run} /usr/bin/python3 ${VELMORA_WIN_TEST_DIR}/web_view_test.py ${web_view_case}
            $<TARGET_FILE:velmora-gps> $<TARGET_FILE:velmora_stand_in_loader>
            ${CMAKE_BINARY_DIR}/page-files.txt ${VELMORA_HOST_DIR}/scripts
            $<TARGET_FILE:velmora_record_open>)
  set_tests_properties(windows_web_view_${web_view_case} PROPERTIES
    FIXTURES_REQUIRED wine_prefix LABELS windows TIMEOUT 300 RESOURCE_LOCK wine)
endforeach()

# The executable's resources, read back from the file (no Wine needed).
add_test(NAME windows_resources
  COMMAND /usr/bin/python3 ${VELMORA_WIN_TEST_DIR}/resources_test.py
          $<TARGET_FILE:velmora-gps> ${VELMORA_ICON_ICO} ${PROJECT_VERSION})
set_tests_properties(windows_resources PROPERTIES LABELS windows TIMEOUT 60)

# The zip holds the executable and the loader it needs, the SDK's own.
add_test(NAME windows_zip
  COMMAND /usr/bin/python3 -c "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); n=sorted(x for x in z.namelist() if not x.endswith('/')); print(n); sdk=open(sys.argv[2],'rb').read(); sys.exit(0 if n==sorted(sys.argv[3:]) and z.read(sys.argv[3])==sdk else 1)"
          ${VELMORA_ZIP} ${VELMORA_WEBVIEW2_LOADER_DLL}
          ${VELMORA_PACKAGE_NAME}-${PROJECT_VERSION}/WebView2Loader.dll
          ${VELMORA_PACKAGE_NAME}-${PROJECT_VERSION}/velmora-gps.exe)
set_tests_properties(windows_zip PROPERTIES LABELS windows TIMEOUT 60)
