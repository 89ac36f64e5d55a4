#pragma once
// brackwater_dat.repair and brackwater_dat.patch: new archives written by the
// library's writer, with the results its functions give, as dicts.

#include <pybind11/pybind11.h>

namespace brackwater_python {

/// Adds `_repair` and `_patch` to the module (the package wraps them).
void add_mending(pybind11::module_& m);

}  // namespace brackwater_python
