#pragma once
// The archive file as the host gives it: a positional read and a length,
// imported from the page's Web Worker or from Node.

#include <cstdint>
#include <memory>

#include "brackwater_dat/file_io.hpp"

namespace brackwater_wasm {

/// File number `file` of the host's, read through its imports.
std::unique_ptr<brackwater_dat::FileIo> host_file(std::uint32_t file);

}  // namespace brackwater_wasm
