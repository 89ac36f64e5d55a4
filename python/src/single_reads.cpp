/*
 * Serves single-file reads in two layers. read and read_into take CPython's bare argument array,
 * answer the plain call and pass the rest through call_checked to read_checked and
 * read_into_checked, which convert the arguments and raise the errors. Falling back starts the
 * call over from its original arguments, so the direct layer must give up with no Python error
 * pending and nothing written to the caller's buffer. add_single_reads installs both layers on the
 * Archive class.
 */
#include "single_reads.hpp"

#include <cstring>
#include <optional>

#include "brackwater_dat/utils.hpp"
#include "errors.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {

namespace {

py::bytes read_checked(const OpenArchive& archive, const py::object& id, const py::object& strict) {
  const std::uint32_t file = file_id(id);
  const bool exact = strict_flag(strict);
  if (exact) {
    // Null with no error set means that this route does not serve the file, and the buffered read
    // below takes over. Null with an error means that the read failed.
    std::optional<DatError> error;
    if (PyObject* bytes = read_stored_into_bytes(archive.archive(), file, error)) {
      // Steals the reference: the new bytes object is already owned here, and borrowing it would
      // leak it.
      return py::reinterpret_steal<py::bytes>(bytes);
    }
    if (error) raise(std::move(*error));
  }
  ThreadBuffer buffer;
  if (auto read = read_file(archive.archive(), file, exact, *buffer); !read)
    raise(std::move(read.error()));
  return as_bytes(*buffer);
}

std::size_t read_into_checked(const OpenArchive& archive, const py::object& id,
                              const py::object& target) {
  const std::uint32_t file = file_id(id);
  const auto held = archive.archive();
  Py_buffer into;
  if (PyObject_GetBuffer(target.ptr(), &into, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
    throw py::error_already_set();
  }
  // Made only after the buffer was obtained, so it is released once on every way out, including
  // the throws below.
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&into, PyBuffer_Release);
  ThreadBuffer buffer;
  std::vector<std::uint8_t>& bytes = *buffer;
  if (auto read = read_file(held, file, /*strict=*/true, bytes); !read) {
    raise(std::move(read.error()));
  }
  // Checked before anything is copied, so a buffer that is too small keeps its contents: a
  // 1000-byte file and a 512-byte buffer raise ValueError. A larger buffer is accepted, and its
  // bytes past the file's size stay as they were.
  if (bytes.size() > static_cast<std::size_t>(into.len)) {
    throw py::value_error("file 0x" + utils::hex8(file) + " holds " + std::to_string(bytes.size()) +
                          " bytes; the buffer has " + std::to_string(into.len));
  }
  // An empty vector may give a null data(), which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(into.buf, bytes.data(), bytes.size());
  return bytes.size();
}

// The open archive behind `self`, or null for a closed one: pybind11's public
// cast (Archive instances come from open() alone, so each holds one).
const OpenArchive* open_archive(PyObject* self) {
  const auto* archive = py::handle(self).cast<const OpenArchive*>();
  return archive != nullptr && archive->is_open() ? archive : nullptr;
}

// An exact int from 0 to 2^32 - 1; anything else is the checked path's to judge.
std::optional<std::uint32_t> plain_id(PyObject* id) {
  // The exact check turns away bool and other subclasses of int, so True is not read as id 1 here.
  if (!PyLong_CheckExact(id)) return std::nullopt;
  const unsigned long number = PyLong_AsUnsignedLong(id);
  // The value -1 cast to unsigned long marks an error but can also be a real result: where long
  // has 32 bits, 0xFFFFFFFF equals it. Only a pending Python error tells them apart. A negative
  // int raises OverflowError, which is cleared so that the checked path starts clean.
  if (number == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Needed where long has 64 bits: 4294967296 converts without an error there and would be cut to
  // 0 by the cast below.
  if (number > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// The same call made to the checked binding `checked`.
PyObject* call_checked(PyObject* self, const char* checked, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  // Looked up on the instance, so the result is already bound and `args` goes on without self.
  PyObject* method = PyObject_GetAttrString(self, checked);
  if (method == nullptr) return nullptr;
  // nargs counts the positional arguments alone; the keyword values follow them in `args`, named
  // by kwnames. A null result is returned as it is, with its Python error still set.
  PyObject* result = PyObject_Vectorcall(method, args, static_cast<std::size_t>(nargs), kwnames);
  Py_DECREF(method);
  return result;
}

// read(id, *, strict=True)
PyObject* read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // A C++ exception must not unwind through the C frames of the interpreter that called this
  // function, hence the catch-all.
  try {
    bool strict = true;
    bool plain = nargs == 1;
    // With one positional argument, the first keyword's value is args[1]: read(5, strict=False)
    // arrives as nargs 1, args {5, False} and kwnames ("strict",). A positional flag makes nargs
    // 2, and strict=1 is not a bool, so both go to the checked binding.
    if (plain && kwnames != nullptr) {
      plain = PyTuple_GET_SIZE(kwnames) == 1 &&
              PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "strict") == 0 &&
              PyBool_Check(args[1]);
      strict = args[1] == Py_True;
    }
    const auto id = plain ? plain_id(args[0]) : std::nullopt;
    if (const OpenArchive* archive = id ? open_archive(self) : nullptr) {
      if (strict) {
        // A large stored file straight into its bytes object; a failure is
        // the checked path's to raise.
        std::optional<DatError> error;
        if (PyObject* bytes = read_stored_into_bytes(archive->archive(), *id, error)) return bytes;
        if (error) return call_checked(self, "_read", args, nargs, kwnames);
      }
      ThreadBuffer buffer;
      // A failed read drops out of the block, and the checked call at the end repeats it to raise
      // the error.
      if (read_file(archive->archive(), *id, strict, *buffer)) {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer->data()),
                                         static_cast<Py_ssize_t>(buffer->size()));
      }
    }
  } catch (...) {  // memory ran out: the checked path raises MemoryError
  }
  return call_checked(self, "_read", args, nargs, kwnames);
}

// read_into(id, buffer)
PyObject* read_into(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    const auto id = nargs == 2 && kwnames == nullptr ? plain_id(args[0]) : std::nullopt;
    const OpenArchive* archive = id ? open_archive(self) : nullptr;
    Py_buffer into;
    // `into` is filled only if this call succeeds, so the release guard is made inside the block.
    // It ends with the block, so the checked path asks for the buffer anew.
    if (archive != nullptr &&
        PyObject_GetBuffer(args[1], &into, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) == 0) {
      const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&into, PyBuffer_Release);
      ThreadBuffer buffer;
      std::vector<std::uint8_t>& bytes = *buffer;
      // Failure and a file too large for the buffer are both found before the copy, so the
      // fallback still sees the caller's buffer untouched.
      if (read_file(archive->archive(), *id, /*strict=*/true, bytes) &&
          bytes.size() <= static_cast<std::size_t>(into.len)) {
        if (!bytes.empty()) std::memcpy(into.buf, bytes.data(), bytes.size());
        return PyLong_FromSize_t(bytes.size());
      }
    }
    PyErr_Clear();  // the checked path raises the buffer's error itself
  } catch (...) {   // memory ran out: the checked path raises MemoryError
  }
  return call_checked(self, "_read_into", args, nargs, kwnames);
}

// The method table CPython keeps pointers into; never written after start-up.
PyMethodDef direct_methods[] = {
    {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&read)),
     METH_FASTCALL | METH_KEYWORDS,
     "read($self, id, *, strict=True)\n--\n\n"
     "File `id`'s bytes, expanded. Strict by default: a stream that does not expand to its "
     "declared size, or a chain that visits a block twice, raises."},
    {"read_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&read_into)),
     METH_FASTCALL | METH_KEYWORDS,
     "read_into($self, id, buffer)\n--\n\n"
     "Reads file `id` strictly into a writable buffer; returns the byte count. A buffer too "
     "small raises ValueError and is left untouched."},
};

}  // namespace

void add_single_reads(py::class_<OpenArchive>& archive) {
  // The checked bindings carry the public names, which their errors quote.
  archive.attr("_read") = py::cpp_function(&read_checked, py::name("read"), py::is_method(archive),
                                           py::arg("id"), py::kw_only(), py::arg("strict") = true,
                                           "Archive.read, every argument checked.");
  archive.attr("_read_into") = py::cpp_function(
      &read_into_checked, py::name("read_into"), py::is_method(archive), py::arg("id"),
      py::arg("buffer"), "Archive.read_into, every argument checked.");
  // The pybind11 class handle points to the Python type object itself, which PyDescr_NewMethod
  // needs.
  auto* type = reinterpret_cast<PyTypeObject*>(archive.ptr());
  for (PyMethodDef& method : direct_methods) {
    // The descriptor checks that self is an instance of this type before it calls the function. It
    // keeps the address of `method`, so the loop must go over the static table by reference and
    // not over copies.
    auto descriptor = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &method));
    if (!descriptor) throw py::error_already_set();
    archive.attr(method.ml_name) = descriptor;
  }
}

}  // namespace brackwater_python
