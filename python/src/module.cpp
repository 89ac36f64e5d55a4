// The brackwater_dat Python module: the archive reader, its records and its
// errors. Every read and decode runs with the GIL released, so Python threads
// reading one archive run in parallel; no C++ exception reaches Python.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "brackwater_dat/brackwater_dat.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace {

// The Python exception for a library error, raised in place of a C++ one:
// the error, and for an archive that did not open, the library's diagnosis of
// its path (which picks the class and the message).
struct RaisedDatError {
  DatError error;
  std::optional<OpenDiagnosis> diagnosis;
};

[[noreturn]] void raise(DatError error) {
  throw RaisedDatError{std::move(error), std::nullopt};
}

// The exception for a DID mapper record that is not what an exact decode needs.
struct RaisedRecordError {
  DidMapperError error;
};

template <class T>
T value_or_raise(std::expected<T, DatError> result) {
  if (!result) raise(std::move(result.error()));
  return std::move(*result);
}

// Raises the matching exception of brackwater_dat._errors, with its attributes.
void set_python_error(const DatError& error, const std::optional<OpenDiagnosis>& diagnosis,
                      std::optional<std::string> text = std::nullopt) {
  const py::module_ errors = py::module_::import("brackwater_dat._errors");
  const char* class_name = "DatError";
  std::string message = text ? std::move(*text) : error.display();
  std::optional<int> os_code;
  if (const auto* path = error.get_if<DatError::PathError>()) os_code = path->source.os_code();
  if (diagnosis) {
    message = diagnosis->text;
    if (diagnosis->os_code) os_code = diagnosis->os_code;
    switch (diagnosis->kind) {
      case OpenDiagnosis::Kind::CannotOpen:
      case OpenDiagnosis::Kind::Directory:
        class_name = "PathError";
        break;
      case OpenDiagnosis::Kind::NotArchive:
        class_name = "NotAnArchiveError";
        break;
      case OpenDiagnosis::Kind::Truncated:
        class_name = "TruncatedError";
        break;
      case OpenDiagnosis::Kind::Damaged:
        break;
    }
  }
  if (!diagnosis || diagnosis->kind == OpenDiagnosis::Kind::Damaged) switch (error.kind()) {
      case DatError::Kind::NotFound:
        class_name = "NotFoundError";
        break;
      case DatError::Kind::PathError:
        class_name = "PathError";
        break;
      case DatError::Kind::DecompressionFailed:
        class_name = "DecompressionFailedError";
        break;
      default:
        break;
    }
  const py::object type = errors.attr(class_name);
  py::dict kwargs;
  if (std::string_view(class_name) == "PathError") {
    kwargs["errno"] = os_code ? py::cast(*os_code) : py::none();
    if (const auto* path = error.get_if<DatError::PathError>()) {
      kwargs["filename"] = path->path.string();
    } else if (diagnosis) {
      kwargs["filename"] = diagnosis->path;
    }
  }
  std::optional<std::uint32_t> file_id = error.file_id();
  if (const auto* missing = error.get_if<DatError::NotFound>()) file_id = missing->id;
  if (const auto* failed = error.get_if<DatError::DecompressionFailed>()) file_id = failed->id;
  const py::object instance = type(message, std::string(to_string(error.kind())),
                                   error.position() ? py::cast(*error.position()) : py::none(),
                                   file_id ? py::cast(*file_id) : py::none(), **kwargs);
  PyErr_SetObject(type.ptr(), instance.ptr());
}

// A FileType, or a name the library knows ("DidMapper", "did-mapper").
DatFileType type_named(const py::object& type) {
  if (py::isinstance<DatFileType>(type)) return type.cast<DatFileType>();
  if (!py::isinstance<py::str>(type)) {
    throw py::type_error("a file type is a FileType or its name, not " +
                         std::string(py::str(type.get_type().attr("__name__"))));
  }
  const auto name = type.cast<std::string>();
  if (const auto found = DatFileType::named(name)) return *found;
  throw py::value_error("unknown file type '" + name + "'; valid types: " + DatFileType::names());
}

// One entry as Python sees it: the directory entry and its type.
struct Entry {
  DatFileEntry entry;
  DatFileType type;
};

// An open archive shared with every read in flight: `close` drops this
// object's reference, and a read on another thread keeps the handle alive
// until it returns.
class Archive {
 public:
  explicit Archive(DatDatabase database)
      : database_(std::make_shared<const DatDatabase>(std::move(database))),
        kind_(dat_kind_of(database_->header())) {}

  std::shared_ptr<const DatDatabase> database() const {
    std::lock_guard lock(mutex_);
    if (!database_) throw py::value_error("I/O operation on a closed archive");
    return database_;
  }
  void close() {
    std::lock_guard lock(mutex_);
    database_.reset();
  }
  DatKind kind() const { return kind_; }

  std::vector<Entry> entries(const std::optional<py::object>& type) const {
    const auto database = this->database();
    const std::optional<DatFileType> wanted =
        type && !type->is_none() ? std::optional(type_named(*type)) : std::nullopt;
    std::vector<Entry> out;
    for (const DatFileEntry& e : entries_in_id_order(*database, wanted)) {
      out.push_back({e, DatFileType::from_id_in_dat(e.id, kind_)});
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const DatDatabase> database_;
  DatKind kind_;
};

// Reads of files below this many stored bytes keep the GIL: they take a few
// microseconds, less than handing the GIL to another thread and back costs,
// so releasing it would make threads slower than one.
constexpr std::uint32_t kReleaseGilFrom = 32 << 10;

// Reads file `id` into `buffer`, with the GIL released for a large file.
void read_file(const DatDatabase& database, std::uint32_t id, bool strict,
               std::vector<std::uint8_t>& buffer) {
  auto read = [&] {
    return strict ? database.get_file_exact(id, buffer) : database.get_file(id, buffer);
  };
  const DatFileEntry* entry = database.directory().find(id);
  std::expected<void, DatError> done;
  if (entry != nullptr && entry->size >= kReleaseGilFrom) {
    py::gil_scoped_release unlocked;
    done = read();
  } else {
    done = read();
  }
  if (!done) raise(std::move(done.error()));
}

// This thread's buffer for single reads.
std::vector<std::uint8_t>& thread_buffer() {
  thread_local std::vector<std::uint8_t> buffer;
  return buffer;
}

py::bytes as_bytes(std::span<const std::uint8_t> bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <class Map>
py::dict as_dict(const Map& map) {
  py::dict out;
  for (const auto& [key, value] : map) out[py::cast(key)] = py::cast(value);
  return out;
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The C++ reader behind brackwater_dat.";
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const RaisedDatError& raised) {
      set_python_error(raised.error, raised.diagnosis);
    } catch (const RaisedRecordError& raised) {
      const DidMapperError& error = raised.error;
      if (error.cause) return set_python_error(*error.cause, std::nullopt, error.message);
      const py::object type =
          py::module_::import("brackwater_dat._errors").attr("RecordMismatchError");
      const py::object instance = type(error.message, "Other", py::none(), py::none());
      PyErr_SetObject(type.ptr(), instance.ptr());
    }
  });

  py::enum_<DatKind>(m, "Kind", "The kind of an archive, from its header.")
      .value("Portal", DatKind::Portal)
      .value("LowWord", DatKind::LowWord)
      .value("Other", DatKind::Other)
      .value("Unrecognised", DatKind::Unrecognised);

  py::class_<DatFileType>(m, "FileType", "A file's content type, from its id and the archive kind.")
      .def_property_readonly("name", [](DatFileType t) { return std::string(t.name()); })
      .def_property_readonly("value", &DatFileType::value)
      .def_static("from_id", &DatFileType::from_id_in_dat, py::arg("id"), py::arg("kind"),
                  "The type of file `id` in an archive of `kind`.")
      .def_static("named", &type_named, py::arg("name"), "The type of that name.")
      .def("__eq__",
           [](DatFileType a, const py::object& b) {
             return py::isinstance<DatFileType>(b)
                        ? a == b.cast<DatFileType>()
                        : py::isinstance<py::str>(b) &&
                              std::string(a.name()) == b.cast<std::string>();
           })
      .def("__hash__", [](DatFileType t) { return t.value(); })
      .def("__str__", [](DatFileType t) { return std::string(t.name()); })
      .def("__repr__", [](DatFileType t) { return "FileType." + std::string(t.name()); });

  auto header = py::class_<DatHeader>(m, "Header", "The archive header's seventeen fields.");
  std::apply(
      [&](const auto&... fields) {
        auto add = [&](const auto& field) {
          using T = typename std::remove_cvref_t<decltype(field)>::Type;
          const auto member = field.member;
          if constexpr (std::is_same_v<T, std::uint32_t>) {
            header.def_readonly(field.name.data(), member);
          } else {
            header.def_property_readonly(
                field.name.data(), [member](const DatHeader& h) { return as_bytes(h.*member); });
          }
        };
        (add(fields), ...);
      },
      dat_header_layout.fields);

  py::class_<Entry>(m, "Entry", "One directory entry.")
      .def_property_readonly("id", [](const Entry& e) { return e.entry.id; })
      .def_property_readonly("type", [](const Entry& e) { return e.type; })
      .def_property_readonly("size", [](const Entry& e) { return e.entry.size; })
      .def_property_readonly("compressed", [](const Entry& e) { return e.entry.is_compressed(); })
      .def_property_readonly("offset", [](const Entry& e) { return e.entry.offset; })
      .def_property_readonly("timestamp", [](const Entry& e) { return e.entry.timestamp; })
      .def_property_readonly("version", [](const Entry& e) { return e.entry.version; })
      .def_property_readonly("bit_flags", [](const Entry& e) { return e.entry.bit_flags; })
      .def("__repr__", [](const Entry& e) {
        return "Entry(id=0x" + utils::hex8(e.entry.id) + ", type=" + std::string(e.type.name()) +
               ", size=" + std::to_string(e.entry.size) + ")";
      });

  py::class_<DidMapper>(m, "DidMapper", "A decoded DID mapper record.")
      .def_readonly("id", &DidMapper::id)
      .def_readonly("client_id_lead_byte", &DidMapper::client_id_lead_byte)
      .def_readonly("client_name_lead_byte", &DidMapper::client_name_lead_byte)
      .def_readonly("server_id_lead_byte", &DidMapper::server_id_lead_byte)
      .def_readonly("server_name_lead_byte", &DidMapper::server_name_lead_byte)
      .def_property_readonly("client_id_map",
                             [](const DidMapper& r) { return as_dict(r.client_id_map); })
      .def_property_readonly("client_name_map",
                             [](const DidMapper& r) { return as_dict(r.client_name_map); })
      .def_property_readonly("server_id_map",
                             [](const DidMapper& r) { return as_dict(r.server_id_map); })
      .def_property_readonly("server_name_map",
                             [](const DidMapper& r) { return as_dict(r.server_name_map); });

  py::class_<Archive>(m, "Archive", "An open archive; a context manager.")
      .def_property_readonly("header", [](const Archive& a) { return a.database()->header(); })
      .def_property_readonly("kind", &Archive::kind)
      .def("__len__", [](const Archive& a) { return a.database()->directory().size(); })
      .def("__contains__",
           [](const Archive& a, std::uint32_t id) {
             return a.database()->directory().find(id) != nullptr;
           })
      .def("__iter__", [](const Archive& a) { return py::iter(py::cast(a.entries(std::nullopt))); })
      .def("entries", &Archive::entries, py::arg("type") = py::none(),
           "The entries in ascending id order, of one type (a FileType or its name) when given.")
      .def(
          "read",
          [](const Archive& a, std::uint32_t id, bool strict) {
            const auto database = a.database();
            auto& buffer = thread_buffer();
            read_file(*database, id, strict, buffer);
            return as_bytes(buffer);
          },
          py::arg("id"), py::kw_only(), py::arg("strict") = true,
          "File `id`'s bytes, expanded. Strict by default: a stream that does not expand to "
          "its declared size, or a chain that visits a block twice, raises.")
      .def(
          "read_many",
          [](const Archive& a, const std::vector<std::uint32_t>& ids, bool strict) {
            const auto database = a.database();
            std::vector<std::vector<std::uint8_t>> files(ids.size());
            std::optional<DatError> failure;
            {
              py::gil_scoped_release unlocked;
              for (std::size_t i = 0; i < ids.size() && !failure; ++i) {
                auto read = strict ? database->get_file_exact(ids[i], files[i])
                                   : database->get_file(ids[i], files[i]);
                if (!read) failure = std::move(read.error());
              }
            }
            if (failure) raise(std::move(*failure));
            py::list out(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) out[i] = as_bytes(files[i]);
            return out;
          },
          py::arg("ids"), py::kw_only(), py::arg("strict") = true,
          "The bytes of every file in `ids`, read with the GIL released once for all of them: "
          "the way for threads to read many small files in parallel. Raises at the first "
          "file that fails.")
      .def(
          "read_stored",
          [](const Archive& a, std::uint32_t id) {
            const auto database = a.database();
            const DatFileEntry* entry = database->directory().find(id);
            if (entry == nullptr) raise(DatError::NotFound{id});
            std::expected<std::vector<std::uint8_t>, DatError> stored;
            {
              py::gil_scoped_release unlocked;
              stored = database->read_file_data(entry->offset, entry->size);
            }
            return as_bytes(value_or_raise(std::move(stored)));
          },
          py::arg("id"), "File `id`'s bytes as stored, not expanded.")
      .def(
          "read_into",
          [](const Archive& a, std::uint32_t id, const py::object& target) {
            const auto database = a.database();
            Py_buffer into;
            if (PyObject_GetBuffer(target.ptr(), &into, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
              throw py::error_already_set();
            }
            const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&into, PyBuffer_Release);
            auto& bytes = thread_buffer();
            read_file(*database, id, /*strict=*/true, bytes);
            if (bytes.size() > static_cast<std::size_t>(into.len)) {
              throw py::value_error("file 0x" + utils::hex8(id) + " holds " +
                                    std::to_string(bytes.size()) + " bytes; the buffer has " +
                                    std::to_string(into.len));
            }
            std::memcpy(into.buf, bytes.data(), bytes.size());
            return bytes.size();
          },
          py::arg("id"), py::arg("buffer"),
          "Reads file `id` strictly into a writable buffer; returns the byte count. A buffer "
          "too small raises ValueError and is left untouched.")
      .def(
          "did_mapper",
          [](const Archive& a, std::uint32_t id, bool strict) {
            const auto database = a.database();
            std::expected<DidMapper, DidMapperError> record;
            {
              py::gil_scoped_release unlocked;
              record = read_did_mapper(*database, id, strict ? Reading::Strict : Reading::Lenient);
            }
            if (!record) throw RaisedRecordError{std::move(record.error())};
            return std::move(*record);
          },
          py::arg("id"), py::kw_only(), py::arg("strict") = true,
          "Decodes file `id` as a DID mapper record, exactly: the whole record decodes, it "
          "carries its own id, and no byte is left over. Strict by default: a file whose "
          "stream or chain is damaged raises; with strict=False what can be read of it is "
          "decoded (and still checked exactly).")
      .def("close", &Archive::close, "Closes the archive; reads in flight finish first.")
      .def("__enter__", [](Archive& a) -> Archive& { return a; })
      .def("__exit__", [](Archive& a, const py::args&) { a.close(); });

  m.def(
      "open",
      [](const std::filesystem::path& path) {
        std::expected<DatDatabase, DatError> database = std::unexpected(DatError::Other{""});
        std::optional<OpenDiagnosis> diagnosis;
        {
          py::gil_scoped_release unlocked;
          database = DatDatabase::open(path);
          if (!database) diagnosis = diagnose_open_failure(path, database.error());
        }
        if (!database) throw RaisedDatError{std::move(database.error()), std::move(diagnosis)};
        return std::make_unique<Archive>(std::move(*database));
      },
      py::arg("path"), "Opens the archive at `path`.");

  m.def(
      "decompress_lrs",
      [](const py::bytes& data) {
        const std::string_view view = data;
        std::vector<std::uint8_t> out;
        {
          py::gil_scoped_release unlocked;
          out = utils::decompress_lrs(
              {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()});
        }
        return as_bytes(out);
      },
      py::arg("data"), "Expands an LRS stream, leniently (as the format defines).");
}
