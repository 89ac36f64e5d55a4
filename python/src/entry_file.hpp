#pragma once
// What Archive.open(id) reads through: a stored entry's bytes a range at a
// time, from the blocks that hold them, once the archive finds it sound.

#include <pybind11/pybind11.h>

namespace brackwater_python {

/// Adds the `_StoredFile` class and `Archive._stored_file(id)`.
void add_entry_file(pybind11::module_& m, pybind11::class_<class OpenArchive>& archive);

}  // namespace brackwater_python
