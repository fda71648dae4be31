# libFuzzer target for the serve routine (clang only, VELMORA_BUILD_FUZZ=ON):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELMORA_BUILD_FUZZ=ON
#   cmake --build build-fuzz --target velmora_serve_fuzz
#   build-fuzz/host/velmora_serve_fuzz -max_total_time=60 -max_len=4096
# The core sources it needs are compiled in with the fuzzer's instrumentation.
if(VELMORA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "VELMORA_BUILD_FUZZ needs clang; the fuzz targets are skipped")
  else()
    set(VELMORA_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
    add_executable(velmora_serve_fuzz
      ${VELMORA_HOST_DIR}/fuzz/serve_fuzz.cpp
      ${VELMORA_HOST_DIR}/core/serve.cpp
      ${VELMORA_HOST_DIR}/core/assets.cpp
      ${VELMORA_HOST_DIR}/core/content_type.cpp)
    target_include_directories(velmora_serve_fuzz PRIVATE ${VELMORA_HOST_DIR})
    target_compile_options(velmora_serve_fuzz PRIVATE ${VELMORA_FUZZ_FLAGS})
    target_link_options(velmora_serve_fuzz PRIVATE ${VELMORA_FUZZ_FLAGS})
    target_link_libraries(velmora_serve_fuzz PRIVATE PkgConfig::BROTLI)
  endif()
endif()
