/*
 * Gives Python ranged reads of a stored entry. `_stored_file` judges the entry once and keeps its
 * block layout in a `_StoredFile`, whose `read_at` then reads without judging again. `open` hands
 * the archive and id to a Python helper. Library work runs with the GIL released, and errors are
 * raised once it is held again.
 */
#include "entry_file.hpp"

#include <memory>

#include "open_archive.hpp"
#include "brackwater_dat/file_layout.hpp"
#include "errors.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {
namespace {

// A stored entry the archive finds sound, and where its bytes lie.
struct StoredFile {
  // Shared ownership keeps the archive alive for as long as Python holds this object.
  std::shared_ptr<const brackwater_dat::Archive> archive;
  FileLayout layout;
  std::stop_token closed;
};

}  // namespace

void add_entry_file(py::module_& m, py::class_<OpenArchive>& archive) {
  py::class_<StoredFile>(m, "_StoredFile", "A stored entry's bytes, read a range at a time.")
      .def_property_readonly("size", [](const StoredFile& f) { return f.layout.size(); })
      .def(
          "read_at",
          [](const StoredFile& f, std::uint64_t offset, std::size_t size) {
            // A closed archive refuses reads even though its data is still held here.
            if (f.closed.stop_requested()) throw py::value_error(kClosedArchive);
            // Guards the unsigned subtraction. For 100 bytes, offset 90 with size 20 reads 10, and
            // offset 150 reads none.
            const std::uint64_t left = offset < f.layout.size() ? f.layout.size() - offset : 0;
            std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(size, left)), '\0');
            std::expected<std::size_t, DatError> got = 0;
            {
              // Only C++ objects may be touched in this block, hence a std::string as the buffer.
              py::gil_scoped_release unlocked;
              got = f.layout.read(f.archive->database(), offset,
                                  {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
            }
            if (!got) raise(std::move(got.error()));
            // Drops the zero filling when fewer bytes were read than asked for.
            out.resize(*got);
            return py::bytes(out);
          },
          py::arg("offset"), py::arg("size"));
  archive.def(
      "_stored_file",
      [](const OpenArchive& a, const py::object& id) -> py::object {
        const auto held = a.archive();
        const DatFileEntry* entry = &entry_of(held->directory(), id);
        const std::uint32_t file = entry->id;
        if (entry->is_compressed()) return py::none();  // read whole, once
        Verdict verdict;
        // A placeholder that never surfaces: an unsound verdict raises its own error first, and a
        // sound one overwrites this.
        std::expected<FileLayout, DatError> layout = std::unexpected(DatError::NotFound{file});
        {
          py::gil_scoped_release unlocked;
          verdict = held->verdict(*entry);
          if (verdict.bytes_sound()) layout = FileLayout::of(held->database(), *entry);
        }
        if (!verdict.bytes_sound()) raise(std::move(*verdict.error));
        if (!layout) raise(std::move(layout.error()));
        return py::cast(StoredFile{held, std::move(*layout), a.closing()});
      },
      py::arg("id"));
  archive.def(
      "open",
      [](const py::object& self, const py::object& id) {
        return py::module_::import("brackwater_dat._entry_file").attr("open_entry")(self, id);
      },
      py::arg("id"),
      "File `id`'s bytes as a read-only binary file (io.BufferedReader: read, seek, "
      "iteration, a with block): a stored entry streams from the blocks that hold it, a "
      "compressed one is expanded once. Raises as read() does where its bytes are damaged.");
}

}  // namespace brackwater_python
