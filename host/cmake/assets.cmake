# The embedded asset store and the default window icon, generated at build
# time: pack_assets compresses every file of src/ (and the generated
# gpsvm.js) into a constant table; ico_to_rgba turns icons/icon.ico into the
# 32 by 32 RGBA window icon. Both land in the static library
# velmora_page_assets (declared by tools/page_assets.hpp), which the program
# hands to the core's assemble_context() and the tests link.

# A cross build (the Windows program) imports the two tools from a native
# build instead (host/windows/windows.cmake).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(velmora_pack_assets ${VELMORA_HOST_DIR}/tools/pack_assets.cpp)
  target_link_libraries(velmora_pack_assets PRIVATE PkgConfig::BROTLI)
  target_include_directories(velmora_pack_assets PRIVATE ${VELMORA_HOST_DIR})
  target_compile_options(velmora_pack_assets PRIVATE ${VELMORA_WARNINGS})

  add_executable(velmora_ico_to_rgba ${VELMORA_HOST_DIR}/tools/ico_to_rgba.cpp)
  target_include_directories(velmora_ico_to_rgba PRIVATE ${VELMORA_HOST_DIR})
  target_compile_options(velmora_ico_to_rgba PRIVATE ${VELMORA_WARNINGS})
endif()

set(VELMORA_PAGE_DIR ${CMAKE_SOURCE_DIR}/src)
file(GLOB_RECURSE VELMORA_PAGE_FILES CONFIGURE_DEPENDS ${VELMORA_PAGE_DIR}/*)
set(VELMORA_PACK_ARGS)
set(VELMORA_PACK_DEPENDS ${VELMORA_PAGE_FILES})
foreach(page_file IN LISTS VELMORA_PAGE_FILES)
  file(RELATIVE_PATH page_rel ${VELMORA_PAGE_DIR} ${page_file})
  list(APPEND VELMORA_PACK_ARGS "/${page_rel}" "${page_file}")
endforeach()
if(TARGET velmora_gpsvm)
  list(APPEND VELMORA_PACK_ARGS "/gpsvm.js" "${VELMORA_GPSVM_JS}")
  list(APPEND VELMORA_PACK_DEPENDS velmora_gpsvm ${VELMORA_GPSVM_JS})
endif()
# Page files made at build time (the bundled font), keyed by their path
# under VELMORA_GENERATED_PAGE_DIR.
if(TARGET velmora_page_fonts)
  foreach(generated IN LISTS VELMORA_GENERATED_PAGE_FILES)
    list(APPEND VELMORA_PACK_ARGS "/${generated}" "${VELMORA_GENERATED_PAGE_DIR}/${generated}")
    list(APPEND VELMORA_PACK_DEPENDS ${VELMORA_GENERATED_PAGE_DIR}/${generated})
  endforeach()
  list(APPEND VELMORA_PACK_DEPENDS velmora_page_fonts)
endif()

add_custom_command(
  OUTPUT ${VELMORA_GEN_DIR}/page_assets.cpp
  COMMAND velmora_pack_assets ${VELMORA_GEN_DIR}/page_assets.cpp ${VELMORA_PACK_ARGS}
  DEPENDS velmora_pack_assets ${VELMORA_PACK_DEPENDS}
  COMMENT "Packing the page files into the asset store"
  VERBATIM)

set(VELMORA_ICON_ICO ${VELMORA_HOST_DIR}/icons/icon.ico)
add_custom_command(
  OUTPUT ${VELMORA_GEN_DIR}/default_icon.cpp
  COMMAND velmora_ico_to_rgba ${VELMORA_ICON_ICO} ${VELMORA_GEN_DIR}/default_icon.cpp
  DEPENDS velmora_ico_to_rgba ${VELMORA_ICON_ICO}
  COMMENT "Converting icons/icon.ico into the default window icon"
  VERBATIM)

add_library(velmora_page_assets STATIC
  ${VELMORA_GEN_DIR}/page_assets.cpp
  ${VELMORA_GEN_DIR}/default_icon.cpp)
target_link_libraries(velmora_page_assets PUBLIC velmora_core)
