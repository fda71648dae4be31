# Page-side scripts: every host/scripts/*.js is compiled into velmora_core, and
# velmora::embedded_script("bridge.js") returns its text (core/embedded_scripts.hpp).
file(GLOB VELMORA_PAGE_SCRIPTS CONFIGURE_DEPENDS ${VELMORA_HOST_DIR}/scripts/*.js)
list(SORT VELMORA_PAGE_SCRIPTS)
string(REPLACE ";" "|" velmora_page_scripts_arg "${VELMORA_PAGE_SCRIPTS}")
set(VELMORA_EMBEDDED_SCRIPTS_CPP ${VELMORA_GEN_DIR}/embedded_scripts.cpp)
add_custom_command(
  OUTPUT ${VELMORA_EMBEDDED_SCRIPTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${VELMORA_EMBEDDED_SCRIPTS_CPP}
          -DINPUTS=${velmora_page_scripts_arg}
          -P ${VELMORA_HOST_DIR}/tools/embed_scripts.cmake
  DEPENDS ${VELMORA_PAGE_SCRIPTS} ${VELMORA_HOST_DIR}/tools/embed_scripts.cmake
  COMMENT "Embedding page-side scripts"
  VERBATIM)
target_sources(velmora_core PRIVATE ${VELMORA_EMBEDDED_SCRIPTS_CPP})
