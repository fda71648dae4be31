# The page's own Inter font, made at build time from Debian's fonts-inter by
# build-fonts.mjs: four WOFF2 files (Latin, weights 400 to 700) and the
# font's licence, written under ${VELMORA_GENERATED_PAGE_DIR}/fonts. The asset
# packer takes every file of VELMORA_GENERATED_PAGE_FILES (paths relative to
# that folder, which are also the files' keys) beside the files of src/.
set(VELMORA_GENERATED_PAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/page CACHE INTERNAL "")
execute_process(
  COMMAND ${VELMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/build-fonts.mjs --list
  OUTPUT_VARIABLE velmora_font_list
  COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${velmora_font_list}" velmora_font_list)
string(REPLACE "\n" ";" velmora_font_list "${velmora_font_list}")
set(VELMORA_GENERATED_PAGE_FILES ${velmora_font_list} CACHE INTERNAL "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/build-fonts.mjs)

set(velmora_font_outputs)
foreach(name IN LISTS VELMORA_GENERATED_PAGE_FILES)
  list(APPEND velmora_font_outputs ${VELMORA_GENERATED_PAGE_DIR}/${name})
endforeach()

add_custom_command(
  OUTPUT ${velmora_font_outputs}
  COMMAND ${VELMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/build-fonts.mjs --out ${VELMORA_GENERATED_PAGE_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/build-fonts.mjs
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  COMMENT "Making the page's Latin subset of the Inter font"
  VERBATIM)
add_custom_target(velmora_page_fonts ALL DEPENDS ${velmora_font_outputs})

if(TARGET velmora_gpsvm AND VELMORA_BUILD_TESTS)
  # The page tests serve the same files.
  set_property(TEST web_tests APPEND PROPERTY ENVIRONMENT
    "VELMORA_GENERATED_PAGE_DIR=${VELMORA_GENERATED_PAGE_DIR}")
endif()
