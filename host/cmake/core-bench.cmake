# Serve-routine benchmark over the packed page files. Built with the rest,
# run on demand (not by ctest): <build dir>/bin/velmora_serve_bench [seconds]
add_executable(velmora_serve_bench ${VELMORA_HOST_DIR}/bench/serve_bench.cpp)
target_link_libraries(velmora_serve_bench PRIVATE velmora_page_assets)
target_compile_options(velmora_serve_bench PRIVATE ${VELMORA_WARNINGS})
set_target_properties(velmora_serve_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
