# When cross-compiling: the header-only libraries (Catch2, CLI11, nlohmann-json,
# Boost) from the build machine's packages. Only their own folders are copied into the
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
# Boost's headers (Asio, Beast) are too many to copy: a link to their folder.
if(EXISTS ${BRACKWATER_HOST_HEADERS}/boost)
  set(boost_stage ${PROJECT_BINARY_DIR}/host-headers-boost)
  file(MAKE_DIRECTORY ${boost_stage})
  if(NOT EXISTS ${boost_stage}/boost)
    file(CREATE_LINK ${BRACKWATER_HOST_HEADERS}/boost ${boost_stage}/boost SYMBOLIC)
  endif()
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_stage})
endif()
# Catch's test discovery (CMake code only).
list(APPEND CMAKE_MODULE_PATH /usr/lib/cmake/Catch2)
