#pragma once
// The Archive methods that look at every entry: check, scan and read_many,
// each on the library's one pass, so that they give its verdicts.

#include <pybind11/pybind11.h>

#include "open_archive.hpp"

namespace brackwater_python {

/// Adds check, scan and read_many to Archive, and the iterator scan returns.
void add_whole_archive(pybind11::module_& m, pybind11::class_<OpenArchive>& archive);

}  // namespace brackwater_python
