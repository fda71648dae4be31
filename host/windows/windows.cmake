# The Windows program: the portable core without its Brotli decoder (the web
# view decodes the stored streams itself), the Win32 + WebView2 backend, the
# executable's resources, a zip with what the program needs, and the tests
# that run under Wine. Included by the top-level CMakeLists.txt for Windows
# targets, cross-built with host/windows/mingw-toolchain.cmake or native MSVC.
enable_language(RC)

set(VELMORA_HOST_DIR ${CMAKE_SOURCE_DIR}/host)
set(VELMORA_WIN_DIR ${VELMORA_HOST_DIR}/windows)
set(VELMORA_GEN_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VELMORA_GEN_DIR})

set(VELMORA_PACKAGE_NAME velmora-gps)
set(VELMORA_COMPANY rozizidiza)
set(VELMORA_WEBVIEW2_VERSION 1.0.2903.40 CACHE STRING "Microsoft.Web.WebView2 package version")

if(MSVC)
  set(VELMORA_WARNINGS /W4 /permissive-)
  set(VELMORA_STRICT_WARNINGS /W4 /WX /permissive-)
else()
  set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic)
  set(VELMORA_STRICT_WARNINGS -Wall -Wextra -Wpedantic -Werror)
  # One executable that needs no MinGW runtime beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
                        _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# JSON: header-only. A cross build takes the build machine's copy of the
# headers (only nlohmann/, never the machine's whole include folder).
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  set(VELMORA_JSON_INCLUDE_DIR /usr/include CACHE PATH "folder that holds nlohmann/json.hpp")
  set(velmora_json_dir ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${velmora_json_dir})
  file(CREATE_LINK ${VELMORA_JSON_INCLUDE_DIR}/nlohmann ${velmora_json_dir}/nlohmann SYMBOLIC)
  add_library(velmora_json INTERFACE)
  target_include_directories(velmora_json SYSTEM INTERFACE ${velmora_json_dir})
  add_library(nlohmann_json::nlohmann_json ALIAS velmora_json)
endif()

# The WebView2 SDK, restored from NuGet into the build folder by a
# restore-only project. Nothing of it is kept in the sources.
set(velmora_nuget_dir ${CMAKE_BINARY_DIR}/nuget)
set(VELMORA_WEBVIEW2_DIR ${velmora_nuget_dir}/packages/microsoft.web.webview2/${VELMORA_WEBVIEW2_VERSION}/build/native)
if(NOT EXISTS ${VELMORA_WEBVIEW2_DIR}/include/WebView2.h)
  find_program(VELMORA_DOTNET dotnet REQUIRED)
  file(WRITE ${velmora_nuget_dir}/restore.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <!-- Restores the WebView2 SDK for the native build; builds nothing. -->
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
    <DisableImplicitFrameworkReferences>true</DisableImplicitFrameworkReferences>
    <EnableDefaultItems>false</EnableDefaultItems>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${VELMORA_WEBVIEW2_VERSION}\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${VELMORA_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${VELMORA_DOTNET} restore ${velmora_nuget_dir}/restore.csproj
            --packages ${velmora_nuget_dir}/packages
    WORKING_DIRECTORY ${velmora_nuget_dir}
    RESULT_VARIABLE velmora_restore_result)
  if(NOT velmora_restore_result EQUAL 0 OR NOT EXISTS ${VELMORA_WEBVIEW2_DIR}/include/WebView2.h)
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${VELMORA_WEBVIEW2_VERSION} failed")
  endif()
endif()
# The browser version the SDK was made for, handed to the engine.
file(STRINGS ${VELMORA_WEBVIEW2_DIR}/include/WebView2EnvironmentOptions.h velmora_target_line
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "\"[0-9.]+\"" velmora_target_version "${velmora_target_line}")

add_library(velmora_webview2 INTERFACE)
target_include_directories(velmora_webview2 SYSTEM INTERFACE ${VELMORA_WEBVIEW2_DIR}/include)
if(NOT MSVC)
  # WebView2.h includes "EventToken.h"; MinGW-w64 names it eventtoken.h.
  set(velmora_sdk_shim ${CMAKE_BINARY_DIR}/sdk-shim)
  file(WRITE ${velmora_sdk_shim}/EventToken.h "#include <eventtoken.h>\n")
  target_include_directories(velmora_webview2 SYSTEM INTERFACE ${velmora_sdk_shim})
endif()
# The loader as a DLL beside the executable: its static library is built for
# MSVC's runtime.
set(VELMORA_WEBVIEW2_LOADER_DLL ${VELMORA_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
target_link_libraries(velmora_webview2 INTERFACE ${VELMORA_WEBVIEW2_DIR}/x64/WebView2Loader.dll.lib)
target_compile_definitions(velmora_webview2 INTERFACE
  "VELMORA_WEBVIEW2_TARGET_VERSION=L${velmora_target_version}")

# The portable core, without the two files that decode Brotli.
file(GLOB VELMORA_CORE_SOURCES CONFIGURE_DEPENDS ${VELMORA_HOST_DIR}/core/*.cpp)
list(FILTER VELMORA_CORE_SOURCES EXCLUDE REGEX "/core/(assets|serve_decoded)\\.cpp$")
add_library(velmora_core STATIC ${VELMORA_CORE_SOURCES})
target_include_directories(velmora_core PUBLIC ${VELMORA_HOST_DIR})
target_link_libraries(velmora_core PUBLIC nlohmann_json::nlohmann_json)
target_compile_definitions(velmora_core PUBLIC VELMORA_PRODUCT_NAME="${VELMORA_PRODUCT_NAME}")
target_compile_options(velmora_core PRIVATE ${VELMORA_WARNINGS})

# Build-time tools run on the build machine: a cross build takes them from a
# native build (scripts/build-windows.sh passes its folder).
if(CMAKE_CROSSCOMPILING)
  set(VELMORA_HOST_TOOLS_DIR "" CACHE PATH "folder with the native velmora_pack_assets and velmora_ico_to_rgba")
  foreach(tool velmora_pack_assets velmora_ico_to_rgba)
    if(NOT EXISTS ${VELMORA_HOST_TOOLS_DIR}/${tool})
      message(FATAL_ERROR "${tool} not found in VELMORA_HOST_TOOLS_DIR (${VELMORA_HOST_TOOLS_DIR})")
    endif()
    add_executable(${tool} IMPORTED)
    set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${VELMORA_HOST_TOOLS_DIR}/${tool})
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
endif()

if(VELMORA_BUILD_TESTS)
  if(MSVC)
    find_package(GTest REQUIRED)
  else()
    # GoogleTest from Debian's sources, built with the cross compiler.
    set(VELMORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${VELMORA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  endif()
endif()

# The page (gpsvm.js), the page-side scripts, the asset store and the icon:
# the same steps as the Linux build. The page's own tests run there.
set(velmora_build_tests ${VELMORA_BUILD_TESTS})
set(VELMORA_BUILD_TESTS OFF)
add_subdirectory(web)
set(VELMORA_BUILD_TESTS ${velmora_build_tests})
include(${VELMORA_HOST_DIR}/cmake/scripts.cmake)
include(${VELMORA_HOST_DIR}/cmake/assets.cmake)
# The core's test suite, less the two files that test decoding.
include(${VELMORA_HOST_DIR}/cmake/core-tests.cmake)

# The backend.
file(GLOB VELMORA_WINDOWS_SOURCES CONFIGURE_DEPENDS ${VELMORA_WIN_DIR}/*.cpp)
list(FILTER VELMORA_WINDOWS_SOURCES EXCLUDE REGEX "/windows/main\\.cpp$")
add_library(velmora_windows STATIC ${VELMORA_WINDOWS_SOURCES})
target_include_directories(velmora_windows PUBLIC ${VELMORA_HOST_DIR})
target_link_libraries(velmora_windows PUBLIC velmora_core velmora_page_assets velmora_webview2
  ole32 oleaut32 shell32 shlwapi comctl32 user32 gdi32 uuid)
target_compile_options(velmora_windows PRIVATE ${VELMORA_STRICT_WARNINGS})

# Resources: version information, icon group 32512 and the manifest.
set(VELMORA_ICON_ICO ${VELMORA_HOST_DIR}/icons/icon.ico)
set(VELMORA_MANIFEST ${VELMORA_WIN_DIR}/resources/app.manifest)
configure_file(${VELMORA_WIN_DIR}/resources/app.rc.in ${VELMORA_GEN_DIR}/app.rc @ONLY)

add_executable(velmora-gps WIN32 ${VELMORA_WIN_DIR}/main.cpp ${VELMORA_GEN_DIR}/app.rc)
target_link_libraries(velmora-gps PRIVATE velmora_windows velmora_page_assets)
target_compile_options(velmora-gps PRIVATE ${VELMORA_STRICT_WARNINGS})
if(NOT MSVC)
  target_link_options(velmora-gps PRIVATE -municode)
endif()
set_target_properties(velmora-gps PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# The loader beside the executable, as in the zip.
add_custom_command(TARGET velmora-gps POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELMORA_WEBVIEW2_LOADER_DLL} ${CMAKE_BINARY_DIR}/bin/)

# The zip: the executable and the loader DLL it needs.
set(VELMORA_ZIP ${CMAKE_BINARY_DIR}/${VELMORA_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x64.zip)
set(velmora_zip_dir ${CMAKE_BINARY_DIR}/zip/${VELMORA_PACKAGE_NAME}-${PROJECT_VERSION})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/zip)
add_custom_command(
  OUTPUT ${VELMORA_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${velmora_zip_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${velmora_zip_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmora-gps> ${VELMORA_WEBVIEW2_LOADER_DLL} ${velmora_zip_dir}/
  COMMAND ${CMAKE_COMMAND} -E tar cf ${VELMORA_ZIP} --format=zip ${VELMORA_PACKAGE_NAME}-${PROJECT_VERSION}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/zip
  DEPENDS velmora-gps ${VELMORA_WEBVIEW2_LOADER_DLL}
  COMMENT "Packing ${VELMORA_PACKAGE_NAME} into a zip"
  VERBATIM)
add_custom_target(velmora_windows_zip ALL DEPENDS ${VELMORA_ZIP})

enable_testing()
if(VELMORA_BUILD_TESTS)
  include(${VELMORA_WIN_DIR}/tests.cmake)
endif()
