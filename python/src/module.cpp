// The brackwater_dat Python module: the archive reader, its records and its
// errors. Reads of many files, of large files, and every decode run with the
// GIL released, so Python threads reading one archive run in parallel; no C++
// exception reaches Python.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <memory>

#include "entry_file.hpp"
#include "mending.hpp"
#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/utils.hpp"
#include "brackwater_dat/diff.hpp"

#include "open_archive.hpp"
#include "diff_values.hpp"
#include "errors.hpp"
#include "extraction.hpp"
#include "records.hpp"
#include "result_objects.hpp"
#include "single_reads.hpp"
#include "whole_archive.hpp"

namespace py = pybind11;
using namespace brackwater_dat;
using namespace brackwater_python;

namespace {

// File `id`'s DID mapper record as did_mapper() and did_mapper_raw_texts()
// read it (leniently where `strict` is False), the GIL released; the
// record's own error raised.
brackwater_dat::DidMapperRead record_of(const OpenArchive& a, const py::object& id,
                                        const py::object& strict,
                                        brackwater_dat::RecordTexts texts) {
  // Both arguments are checked before the archive is taken. An `__index__` that closes the archive
  // therefore makes archive() raise ValueError here, rather than leaving a stale hold.
  const std::uint32_t file = file_id(id);
  const bool exact = strict_flag(strict);
  // This local hold keeps the archive alive while the GIL is released, when another thread may
  // call close().
  const auto archive = a.archive();
  std::expected<brackwater_dat::DidMapperRead, DidMapperError> read;
  {
    py::gil_scoped_release unlocked;
    read = archive->record(file, /*lenient=*/!exact, texts);
  }
  if (!read) throw RaisedRecordError{std::move(read.error())};
  return std::move(*read);
}

}  // namespace

// Runs when the module is imported. The Archive class object is created here and then handed to
// the helpers further down, which add more methods to the same class.
PYBIND11_MODULE(_native, m) {
  m.doc() = "The C++ reader behind brackwater_dat.";
  m.attr("__version__") = BRACKWATER_VERSION;
  register_translators();
  bind_records(m);

  // No constructor is bound. The class keeps pybind11's default holder, std::unique_ptr, which
  // matches the make_unique that `open` returns.
  py::class_<OpenArchive> archive(m, "Archive", "An open archive; a context manager.");
  // `header` and `len()` go through database() and so raise ValueError after a close, while `kind`
  // is stored in the object itself and still answers.
  archive.def_property_readonly("header", [](const OpenArchive& a) { return a.database()->header(); })
      .def_property_readonly("kind", &OpenArchive::kind)
      .def("__len__", [](const OpenArchive& a) { return a.database()->directory().size(); })
      .def("__contains__",
           [](const OpenArchive& a, const py::object& id) {
             const std::uint32_t file = file_id(id);  // may run Python code that closes `a`
             // The temporary shared_ptr lives to the end of this expression, so the directory
             // outlasts the lookup. A key that is not an int raises TypeError from file_id instead
             // of giving False.
             return a.database()->directory().find(file) != nullptr;
           })
      .def("__getitem__",
           [](const OpenArchive& a, const py::object& id) {
             const std::uint32_t file = file_id(id);  // may run Python code that closes `a`
             // Taken after the id is converted and held in a local, because `entry` points into
             // this archive's directory.
             const auto database = a.database();
             const DatFileEntry* entry = database->directory().find(file);
             if (entry == nullptr) raise(DatError(DatError::NotFound{file}));
             return Entry{*entry, DatFileType::from_id_in_dat(file, a.kind())};
           })
      .def("__iter__", [](const OpenArchive& a) { return py::iter(py::cast(a.entries(py::none()))); })
      .def("select", &OpenArchive::select, py::kw_only(), py::arg("types") = py::none(),
           "The entries that ids and id prefixes choose, as the tool's operands do (ints, or "
           "str such as \"25000001\", \"0x25*\", \"25*\"), of `types` when given, in id "
           "order. NotFoundError names the ones that choose nothing.")
      .def("entries", &OpenArchive::entries, py::arg("type") = py::none(),
           "The entries in ascending id order, of one type (a FileType or a name the tool takes, "
           "such as \"DidMapper\" or \"did-mapper\") when given.")
      .def(
          "read_stored",
          [](const OpenArchive& a, const py::object& id) {
            // The order differs from `__getitem__`: the hold comes first, so an `__index__` that
            // closes the archive cannot invalidate `entry`, and a closed archive raises before the
            // id is looked at.
            const auto database = a.database();
            const DatFileEntry* entry = &entry_of(database->directory(), id);
            std::expected<std::vector<std::uint8_t>, DatError> stored;
            {
              py::gil_scoped_release unlocked;
              stored = database->read_file_data(entry->offset, entry->size);
            }
            if (!stored) raise(std::move(stored.error()));
            return as_bytes(*stored);
          },
          py::arg("id"), "File `id`'s bytes as stored, not expanded.")
      .def(
          "damage",
          [](const OpenArchive& a, const py::object& id) -> py::object {
            // `entry` points into this archive, and so it must be held until damaged_item has used
            // the pointer below.
            const auto archive = a.archive();
            const DatFileEntry* entry = &entry_of(archive->directory(), id);
            brackwater_dat::Verdict verdict;
            {
              py::gil_scoped_release unlocked;  // the first asks for the block map
              verdict = archive->verdict(*entry);
            }
            if (verdict.sound()) return py::none();
            // The kind comes from the wrapper's own field, so this still works if the archive was
            // closed while the GIL was released.
            return damaged_item({entry, verdict.damage, verdict.reason}, a.kind());
          },
          py::arg("id"),
          "The judge's word on file `id`: None where it is sound, else the Damaged item "
          "check() lists for it (its level and why). What read(strict=False) gives of a "
          "damaged file is what a lenient read finds, and this says why it may not be the "
          "file's own.")
      .def(
          "did_mapper",
          [](const OpenArchive& a, const py::object& id, const py::object& strict) {
            const auto read = record_of(a, id, strict, brackwater_dat::RecordTexts::Decoded);
            return brackwater_python::DidMapper::from(read.record);
          },
          py::arg("id"), py::kw_only(), py::arg("strict") = true,
          "Decodes file `id` as a DID mapper record, exactly: the whole record decodes, it "
          "carries its own id, and no byte is left over. Strict by default: a file whose "
          "stream or chain is damaged raises; with strict=False what can be read of it is "
          "decoded (and still checked exactly).")
      .def(
          "did_mapper_raw_texts",
          [](const OpenArchive& a, const py::object& id, const py::object& strict) {
            // The record decodes as did_mapper() decodes it, its texts read as stored.
            const auto read = record_of(a, id, strict, brackwater_dat::RecordTexts::AlsoRaw);
            // Dereferenced below without a test, which relies on AlsoRaw having been requested;
            // the Decoded request in did_mapper() never touches this field.
            const auto& texts = read.raw_texts;
            // An unordered_map has no useful order, but a Python dict keeps insertion order, so
            // the keys are sorted first: 7, 2, 5 go in as 2, 5, 7. Values become bytes because
            // making a str would decode them as UTF-8 and fail on other text.
            const auto table = [](const std::unordered_map<std::uint32_t, std::string>& map) {
              py::dict out;
              std::vector<std::uint32_t> keys;
              for (const auto& [key, value] : map) keys.push_back(key);
              std::sort(keys.begin(), keys.end());
              for (const std::uint32_t key : keys) out[py::int_(key)] = py::bytes(map.at(key));
              return out;
            };
            py::dict out;
            out["client_name_map"] = table(texts->client_name_map);
            out["server_name_map"] = table(texts->server_name_map);
            return out;
          },
          py::arg("id"), py::kw_only(), py::arg("strict") = true,
          "The texts of DID mapper record `id`'s two name tables as they are stored, before "
          "any decoding: {\"client_name_map\": {key: bytes}, \"server_name_map\": {...}}, keys "
          "in ascending order, so that a text that is not UTF-8 round-trips. Raises as "
          "did_mapper() does.")
      .def("close", &OpenArchive::close, "Closes the archive: single reads in flight finish first; scan(), check() and "
           "read_many() running on other threads raise ValueError at their next batch.")
      .def("__enter__",
           [](OpenArchive& a) -> OpenArchive& {
             a.database();  // raises on a closed archive
             // pybind11 finds the Python object already registered for this address, so `with`
             // binds the same archive and not a copy.
             return a;
           })
      .def("__exit__", [](OpenArchive& a, const py::args&) { a.close(); })
      .def("__repr__", &OpenArchive::repr);
  // These calls need `archive` to exist already; the ones that also take `m` can add names to the
  // module itself.
  add_single_reads(archive);
  add_whole_archive(m, archive);
  add_extraction(archive);
  add_mending(m);
  add_entry_file(m, archive);
  // Archives come from open() alone: Archive() and Archive.__new__ raise
  // TypeError instead of making an instance that holds no archive.
  reinterpret_cast<PyTypeObject*>(archive.ptr())->tp_new = nullptr;
  // The slot was written directly, bypassing the type's own attribute setting, so Python has to be
  // told to drop what it cached about the type.
  PyType_Modified(reinterpret_cast<PyTypeObject*>(archive.ptr()));

  m.def(
      "open",
      [](const py::object& path) {
        // Any path the file system takes: str (surrogate escapes too), bytes, os.PathLike.
        const std::string native =
            py::module_::import("os").attr("fsencode")(path).cast<std::string>();
        const std::filesystem::path where(native);
        // The library's one door, as the tool opens a path.
        std::expected<brackwater_dat::Archive, OpenDiagnosis> opened =
            std::unexpected(OpenDiagnosis{});
        {
          // `where` is a plain C++ path by now, so opening a slow file does not hold up other
          // Python threads.
          py::gil_scoped_release unlocked;
          opened = brackwater_dat::Archive::open(where);
        }
        if (!opened) {
          OpenDiagnosis diagnosis = std::move(opened.error());
          // The error is copied out before `diagnosis` is moved into the exception on the next
          // line; swapping the two would read a moved-from object. Without a specific error, the
          // diagnosis text is wrapped as Other.
          DatError error = diagnosis.error ? *diagnosis.error : DatError(DatError::Other{diagnosis.text});
          throw RaisedDatError{std::move(error), std::move(diagnosis), std::nullopt};
        }
        // Where a warnings filter turns UserWarning into an error, PyErr_WarnEx returns nonzero
        // with the exception set. The open then fails, and the archive just opened is released as
        // `opened` goes out of scope. Stack level 1 points the warning at the Python code making
        // the call.
        for (const std::string& line : opened->warnings()) {
          if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1) != 0) throw py::error_already_set();
        }
        // fspath reduces a path object to its str or bytes, so repr() shows Path("a.dat") as
        // 'a.dat'.
        return std::make_unique<OpenArchive>(std::move(*opened),
                                         py::module_::import("os").attr("fspath")(path));
      },
      py::arg("path"), "Opens the archive at `path` (str, bytes or os.PathLike).");

  m.def(
      "diff",
      [](const OpenArchive& old_archive, const OpenArchive& new_archive, const py::object& types,
         bool lenient, const py::object& ids) {
        // Parsing may run Python code from the caller's iterables or `__index__` methods, so it is
        // done before either archive is taken.
        const Selection selection = selection_of(ids, types);
        brackwater_dat::diff::Options options;
        options.lenient = lenient;
        options.types = selection.types;
        // Both archives are held for the whole comparison, so closing either one meanwhile leaves
        // the comparison its data.
        const auto old_database = old_archive.archive();
        const auto new_database = new_archive.archive();
        // Ids are resolved against both archives together, so one that exists on a single side,
        // such as an added or removed file, still counts as a match. Patterns matching nothing
        // raise here, before the long unlocked work.
        auto chosen =
            brackwater_dat::diff::ids_on_either_side(*old_database, *new_database, selection);
        if (!chosen) raise_unmatched(chosen.error(), selection.types);
        options.ids = std::move(*chosen);
        brackwater_dat::diff::Result result;
        {
          py::gil_scoped_release unlocked;
          result = brackwater_dat::diff::diff(*old_database, *new_database, options);
        }
        return diff_values(result);
      },
      py::arg("old"), py::arg("new"), py::arg("types") = py::none(), py::arg("lenient") = false,
      py::arg("ids") = py::none(),
      "What changed from `old` to `new` (open archives): one dict per id that differs, in id "
      "order, as `brackwater-dat diff --json` lists them, and one per id damaged alike on both "
      "sides, marked \"unchanged\". `types` limits it to a type or types, `ids` to ids and id "
      "prefixes as select() takes them (on either side); `lenient` compares "
      "what lenient reads give of damaged entries instead of reporting damage.");

  m.def(
      "decompress_lrs",
      [](const py::bytes& data) {
        // The view borrows the storage of `data`. That stays valid without the GIL because the
        // argument keeps its reference and bytes objects do not change.
        const std::string_view view = data;
        std::vector<std::uint8_t> out;
        {
          py::gil_scoped_release unlocked;
          out = utils::decompress_lrs(
              {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()});
        }
        // Creating the bytes object copies `out` and needs the GIL, hence its place after the
        // block.
        return as_bytes(out);
      },
      py::arg("data"), "Expands an LRS stream, leniently (as the format defines).");
}
