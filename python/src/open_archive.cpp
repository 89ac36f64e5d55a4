/*
 * Holds the shared archive behind the Python class, along with the argument conversion and
 * single-file reading that the bindings build on. Ids, types and patterns from Python become a
 * Selection, which the library resolves to entries, and anything unmatched is raised as a Python
 * error. Reads take a shared pointer to the archive, so a close drops one owner without pulling
 * the data from under them. Callers hold the GIL on entry; the large reads release it for the
 * length of the read.
 */
#include "open_archive.hpp"

#include "errors.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {

namespace {

std::string type_name_of(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

}  // namespace

// Members are initialized in declaration order, so `archive_` is ready when `kind_` asks it; the
// parameter itself has been moved from by then.
OpenArchive::OpenArchive(brackwater_dat::Archive archive, py::object path)
    : archive_(std::make_shared<const brackwater_dat::Archive>(std::move(archive))),
      kind_(archive_->kind()),
      path_(std::move(path)) {}

std::string OpenArchive::repr() const {
  const std::string shown = py::repr(path_).cast<std::string>();
  // Tests the pointer directly, since archive() would raise and a closed archive must still be
  // printable.
  if (!archive_) return "<brackwater_dat.Archive " + shown + " (closed)>";
  return "<brackwater_dat.Archive " + shown + " (" + std::string(to_string(kind_)) + ", " +
         std::to_string(archive_->directory().size()) + " entries)>";
}

std::shared_ptr<const brackwater_dat::Archive> OpenArchive::archive() const {
  if (!archive_) throw py::value_error(kClosedArchive);
  return archive_;
}

std::shared_ptr<const DatDatabase> OpenArchive::database() const {
  auto held = archive();
  // Fetched before `held` is moved from. The returned pointer addresses the reader but counts as
  // an owner of the whole archive.
  const DatDatabase* reader = &held->database();
  return {std::move(held), reader};  // shares the archive's ownership
}

std::vector<Entry> OpenArchive::entries(const py::object& type) const {
  const auto database = this->database();
  const std::optional<DatFileType> wanted =
      type.is_none() ? std::nullopt : std::optional(type_named(type));
  std::vector<Entry> out;
  for (const DatFileEntry& e : entries_in_id_order(*database, wanted)) {
    out.push_back({e, DatFileType::from_id_in_dat(e.id, kind_)});
  }
  return out;
}

std::vector<DatFileType> types_of(const py::object& types) {
  std::vector<DatFileType> out;
  if (types.is_none()) return out;
  // A str is itself iterable, so it is tested first; otherwise "DidMapper" would be taken as nine
  // one-letter type names.
  if (py::isinstance<py::str>(types) || py::isinstance<DatFileType>(types)) {
    out.push_back(type_named(types));
  } else {
    for (const py::handle type : types) out.push_back(type_named(type));
  }
  return out;
}

Selection selection_of(const py::handle& ids, const py::object& types) {
  Selection selection;
  selection.types = types_of(types);
  if (ids.is_none()) return selection;
  // Set even when the iterable turns out empty, so `ids=[]` is not mistaken for None, which means
  // no limit by id.
  selection.by_id = true;
  // One id or prefix alone, or any iterable of them.
  const py::list words = py::isinstance<py::str>(ids) || PyIndex_Check(ids.ptr())
                             ? py::list(py::make_tuple(ids))
                             : py::list(py::reinterpret_borrow<py::iterable>(ids));
  // A str is parsed as an id or a prefix such as "25*"; anything else must be an exact int id.
  // True passes the index check above as a lone value, and file_id then refuses it with TypeError.
  for (const py::handle pattern : words) {
    if (py::isinstance<py::str>(pattern)) {
      auto parsed = IdPattern::parse(pattern.cast<std::string>());
      if (!parsed) throw py::value_error(parsed.error());
      selection.patterns.push_back(std::move(*parsed));
    } else {
      selection.patterns.push_back(IdPattern::exactly(file_id(pattern)));
    }
  }
  return selection;
}

void raise_unmatched(const std::vector<std::string>& unmatched,
                     const std::vector<DatFileType>& types) {
  // NotFoundError, a KeyError: the line the tool prints.
  const py::object error =
      py::module_::import("brackwater_dat._errors")
          .attr("NotFoundError")(describe_unmatched(unmatched, types), "NotFound", py::none(), py::none());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

Selected select_or_raise(const DatDatabase& database, const Selection& selection) {
  Selected selected = select_entries(database, selection);
  if (!selected.unmatched.empty()) raise_unmatched(selected.unmatched, selection.types);
  return selected;
}

PassOptions pass_options_of(const DatDatabase& database, const Selection& selection) {
  PassOptions options{.types = selection.types};
  // Ids are resolved only for a selection that narrows them; otherwise `options.ids` keeps its
  // default and no lookup is made.
  if (selection.narrows_ids()) options.ids = select_or_raise(database, selection).ids();
  return options;
}

// An empty argument tuple is turned into None, because passing it on would set `by_id` with no
// patterns instead of choosing every id.
std::vector<Entry> OpenArchive::select(const py::args& patterns, const py::object& types) const {
  const auto database = this->database();
  // No patterns: every id (of `types`).
  const Selected selected = select_or_raise(
      *database, selection_of(patterns.empty() ? py::none() : py::object(patterns), types));
  std::vector<Entry> out;
  out.reserve(selected.entries.size());
  for (const DatFileEntry& e : selected.entries) {
    out.push_back({e, DatFileType::from_id_in_dat(e.id, kind_)});
  }
  return out;
}

// The reference points into `directory`, so the caller must hold the archive for as long as it
// uses the entry.
const DatFileEntry& entry_of(const brackwater_dat::Directory& directory, const py::handle& id) {
  const std::uint32_t file = file_id(id);
  const DatFileEntry* entry = directory.find(file);
  if (entry == nullptr) raise(DatError::NotFound{file});
  return *entry;
}

std::uint32_t file_id(const py::handle& id) {
  // bool is a subclass of int and would pass the index check, so it is refused by name.
  if (PyBool_Check(id.ptr()) || !PyIndex_Check(id.ptr())) {
    throw py::type_error("a file id is an int, not " + type_name_of(id));
  }
  const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(id.ptr()));
  if (!value) throw py::error_already_set();
  const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
  // A negative or huge int makes the conversion return the all-ones value with an error set, and
  // 0x100000000 converts but exceeds 32 bits. Both end as the same ValueError, with the pending
  // OverflowError cleared first.
  if ((number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || number > 0xFFFFFFFFu) {
    PyErr_Clear();
    throw py::value_error("file id " + std::string(py::str(id)) + " is outside 0 to 0xFFFFFFFF");
  }
  return static_cast<std::uint32_t>(number);
}

std::filesystem::path path_of(const py::object& path) {
  return std::filesystem::path(py::module_::import("os").attr("fsencode")(path).cast<std::string>());
}

bool strict_flag(const py::handle& strict) {
  if (!PyBool_Check(strict.ptr())) {
    throw py::type_error("strict must be a bool, not " + type_name_of(strict));
  }
  return strict.ptr() == Py_True;
}

PyObject* read_stored_into_bytes(const std::shared_ptr<const brackwater_dat::Archive>& archive,
                                 std::uint32_t id, std::optional<DatError>& error) {
  const DatDatabase* database = &archive->database();
  const DatFileEntry* entry = database->directory().find(id);
  // The size check against the file length comes before the allocation, so a corrupt size cannot
  // demand a huge object. An entry of 1,048,575 bytes is just under the limit and returns null
  // with `error` unset.
  if (entry == nullptr || entry->is_compressed() || entry->size < kIntoBytesFrom ||
      entry->size > database->file_length()) {
    return nullptr;  // the buffered road says why, or reads it
  }
  // A null source leaves the bytes uninitialized; they are filled in place before any Python code
  // can see the object.
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(entry->size));
  if (bytes == nullptr) throw py::error_already_set();
  const std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes)),
                                     entry->size);
  std::expected<void, DatError> read;
  {
    const auto held = archive;  // a close on another thread leaves this read its handle
    py::gil_scoped_release unlocked;
    read = held->read_stored_into(*entry, into);
  }
  // The GIL is back here, as Py_DECREF requires. The partly filled object is dropped, and `error`
  // tells this null apart from the "does not apply" one.
  if (!read) {
    Py_DECREF(bytes);
    error = std::move(read.error());
    return nullptr;
  }
  return bytes;
}

std::expected<void, DatError> read_file(const std::shared_ptr<const brackwater_dat::Archive>& archive,
                                        std::uint32_t id, bool strict,
                                        std::vector<std::uint8_t>& buffer) {
  const DatFileEntry* entry = archive->directory().find(id);
  if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
  auto read = [&](const brackwater_dat::Archive& from) -> std::expected<void, DatError> {
    if (strict) return from.read_into(*entry, buffer);
    // What a lenient read gives, where the verdict (kept beside it) refuses the bytes.
    auto lenient = from.read(*entry, brackwater_dat::ReadMode::Lenient);
    if (!lenient) return std::unexpected(std::move(lenient.error()));
    buffer = std::move(lenient->bytes);
    return {};
  };
  // The limit is 32,768 stored bytes: an entry of 32,767 is read with the GIL kept. In the branch,
  // `unlocked` is destroyed before `held`, so the GIL is back before the hold is dropped.
  if (entry->size >= kReleaseGilFrom) {
    const auto held = archive;  // a close on another thread leaves this read its handle
    py::gil_scoped_release unlocked;
    return read(*held);
  }
  return read(*archive);
}

// Binds to the thread's one buffer without clearing it, so two of these alive on the same thread
// would share and overwrite the same bytes.
ThreadBuffer::ThreadBuffer() : bytes_(kept()) {}

ThreadBuffer::~ThreadBuffer() {
  // Swapping with an empty vector really frees the memory, where clear() would keep the capacity.
  // A capacity of exactly 16,777,216 bytes is still kept.
  if (bytes_.capacity() > kKept) std::vector<std::uint8_t>().swap(bytes_);
}

std::vector<std::uint8_t>& ThreadBuffer::kept() {
  thread_local std::vector<std::uint8_t> buffer;
  return buffer;
}

}  // namespace brackwater_python
