#pragma once
// The module's results as the package's result classes (brackwater_dat._results):
// dicts of the JSON form whose fields are also attributes.

#include <pybind11/pybind11.h>

#include "brackwater_dat/archive_check.hpp"
#include "brackwater_dat/file_type.hpp"

namespace brackwater_python {

/// An empty instance of the result class `name` ("CheckResult", "Damaged",
/// "Difference"), filled as a dict.
pybind11::object result_object(const char* name);

/// A damaged entry as check() and repair() list it: {"id", "type", "level",
/// "error"}, the id an int.
pybind11::object damaged_item(const brackwater_dat::ArchiveCheck::Damaged& damaged,
                              brackwater_dat::DatKind kind);

}  // namespace brackwater_python
