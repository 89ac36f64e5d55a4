# When cross-compiling: the header-only libraries (Catch2, CLI11, nlohmann-json)
# from the build machine's packages. Only their own folders are copied into the
# build tree, so the build machine's other headers never reach the compiler.
function(brackwater_host_header_library target folder)
  set(stage ${PROJECT_BINARY_DIR}/host-headers)
  file(COPY ${BRACKWATER_HOST_HEADERS}/${folder} DESTINATION ${stage})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${stage})
endfunction()

brackwater_host_header_library(Catch2::Catch2 catch2)
brackwater_host_header_library(CLI11::CLI11 CLI)
brackwater_host_header_library(nlohmann_json::nlohmann_json nlohmann)
# Catch's test discovery (CMake code only).
list(APPEND CMAKE_MODULE_PATH /usr/lib/cmake/Catch2)
