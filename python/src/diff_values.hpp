#pragma once
// brackwater_dat.diff's values: the diff library's result as Python dicts,
// with the keys and values `brackwater-dat diff --json` gives.

#include <pybind11/pybind11.h>

#include "brackwater_dat/diff.hpp"

namespace brackwater_python {

/// One dict per id of `result.entries`, in id order, with the ids of
/// `result.damaged_unchanged` among them, each marked "unchanged": True.
pybind11::list diff_values(const brackwater_dat::diff::Result& result);

}  // namespace brackwater_python
