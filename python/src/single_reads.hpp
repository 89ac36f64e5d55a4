#pragma once
// Archive.read and Archive.read_into: one file a call, the calls a scan makes
// by the hundred thousand.

#include <pybind11/pybind11.h>

#include "open_archive.hpp"

namespace brackwater_python {

/// Adds `read` and `read_into` to the Archive class. Each is a plain
/// vectorcall method that serves the common call (an int id, a bool `strict`,
/// a writable buffer) directly and hands every other call (keywords for other
/// arguments, other types, a closed archive, a read that fails, a buffer too
/// small) to a binding that checks everything and raises what the call
/// deserves (`_read`, `_read_into`). Through the binding layer alone a call
/// costs about a microsecond more: a third of reading a 1 KiB file.
void add_single_reads(pybind11::class_<OpenArchive>& archive);

}  // namespace brackwater_python
