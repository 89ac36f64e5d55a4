#pragma once
// Archive.extractall: the library's extraction, as zipfile and tarfile users
// reach for it.

#include <pybind11/pybind11.h>

#include "open_archive.hpp"

namespace brackwater_python {

/// Adds Archive.extractall.
void add_extraction(pybind11::class_<OpenArchive>& archive);

}  // namespace brackwater_python
