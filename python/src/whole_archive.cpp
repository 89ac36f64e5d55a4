#include "whole_archive.hpp"

#include <pybind11/stl.h>

#include <memory>

#include "errors.hpp"
#include "result_objects.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {
namespace {

// The bytes of one read, or the error it met.
struct OneRead {
  std::vector<std::uint8_t> bytes;
  std::optional<DatError> error;
};

// The batches behind scan()'s iterator: the entries in file order, read a
// batch at a time with the GIL released, through the archive's cursor kept
// from batch to batch (its threads read ahead meanwhile). scan() chains the batches inside a generator, so that
// Python steps from entry to entry without a call into the module each, and
// a second thread that steps the same iterator while the first is reading
// gets "ValueError: generator already executing" instead of sharing the
// batch being filled. A batch holds up to 256 entries and, past its first
// entry, no more than 8 MiB of bytes.
class Scan {
 public:
  Scan(std::shared_ptr<const brackwater_dat::Archive> archive, std::stop_token closed,
       const Selection& selection, bool strict, unsigned jobs)
      : archive_(std::move(archive)),
        closed_(std::move(closed)),
        kind_(archive_->kind()),
        strict_(strict),
        cursor_(archive_->cursor(options_of(archive_->database(), selection, strict, jobs))) {}

  // The next batch's (Entry, bytes or exception) tuples; stops after the last.
  py::list next() {
    if (closed_.stop_requested()) throw py::value_error(kClosedArchive);
    fill();
    if (closed_.stop_requested()) throw py::value_error(kClosedArchive);
    if (batch_.empty()) throw py::stop_iteration();
    py::list out(batch_.size());
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      Read& read = batch_[i];
      const Entry shown{*read.entry, DatFileType::from_id_in_dat(read.entry->id, kind_)};
      if (read.error) {
        out[i] = py::make_tuple(shown, exception_of(RaisedDatError{std::move(*read.error),
                                                                   std::nullopt, std::nullopt}));
      } else {
        out[i] = py::make_tuple(shown, as_bytes({bytes_.data() + read.first, read.size}));
      }
    }
    return out;
  }

 private:
  static PassOptions options_of(const DatDatabase& database, const Selection& selection,
                                bool strict, unsigned jobs) {
    PassOptions options = pass_options_of(database, selection);
    options.gives = PassGives::Expanded;
    options.lenient = !strict;
    options.jobs = jobs;
    return options;
  }

  static constexpr std::size_t kBatch = 256;
  static constexpr std::size_t kBatchBytes = std::size_t{8} << 20;

  // One entry of a batch: its bytes in `bytes_`, or the error a strict read met.
  struct Read {
    const DatFileEntry* entry;
    std::size_t first = 0;
    std::size_t size = 0;
    std::optional<DatError> error;
  };

  // The next batch, its bytes one after another in one buffer that is kept
  // from batch to batch: no allocation an entry.
  void fill() {
    const py::gil_scoped_release unlocked;
    batch_.clear();
    // A batch that held a large entry gives its room back.
    if (bytes_.capacity() > kBatchBytes) std::vector<std::uint8_t>().swap(bytes_);
    bytes_.clear();
    for (std::size_t n = 0; n < kBatch && bytes_.size() < kBatchBytes && !closed_.stop_requested();
         ++n) {
      const PassEntry* next = cursor_.next();  // the first makes the archive's block map
      if (next == nullptr) break;
      const PassEntry& got = *next;
      Read read{.entry = got.entry, .first = bytes_.size()};
      if (strict_ && !got.verdict.bytes_sound()) {
        read.error = got.verdict.error;  // its bytes are not handed out
      } else {
        bytes_.insert(bytes_.end(), got.bytes.begin(), got.bytes.end());
        read.size = got.bytes.size();
      }
      batch_.push_back(std::move(read));
    }
  }

  std::shared_ptr<const brackwater_dat::Archive> archive_;
  std::stop_token closed_;
  DatKind kind_;
  bool strict_;
  brackwater_dat::Archive::Cursor cursor_;
  std::vector<Read> batch_;
  std::vector<std::uint8_t> bytes_;
};

// The threads asked for, at least 1; None: `by_default`, the library's.
unsigned jobs_of(const py::object& jobs, unsigned by_default) {
  return jobs.is_none() ? by_default : std::max(jobs.cast<unsigned>(), 1u);
}

}  // namespace

void add_whole_archive(py::module_& m, py::class_<OpenArchive>& archive) {
  py::class_<Scan>(m, "_Scan", "The batches of entries Archive.scan chains.")
      .def("__iter__", [](Scan& s) -> Scan& { return s; })
      .def("__next__", &Scan::next);

  archive.def(
      "scan",
      [](const OpenArchive& a, const py::object& types, const py::object& strict,
         const py::object& ids, const py::object& jobs) {
        const auto archive = a.archive();
        // None: as many as are worth reading ahead of one thread.
        const unsigned threads = jobs_of(jobs, default_read_ahead_jobs(archive->database()));
        Scan batches(archive, a.closing(), selection_of(ids, types), strict_flag(strict), threads);
        return py::module_::import("brackwater_dat._iterators")
            .attr("entries_of_batches")(py::cast(std::move(batches)));
      },
      py::arg("types") = py::none(), py::kw_only(), py::arg("strict") = true,
      py::arg("ids") = py::none(), py::arg("jobs") = py::none(),
      "Every entry (of `types`, a type or several, and of `ids`, ids and id prefixes as "
      "select() takes them, when given) with its bytes, in the order "
      "the files lie in the archive: an iterator of (Entry, bytes), or (Entry, exception) for "
      "an entry a strict read refuses. Read a batch at a time with the GIL released, while "
      "`jobs` threads (by default up to 4) read ahead. With strict=False a damaged entry comes with what the lenient read gives.");

  archive.def(
      "check",
      [](const OpenArchive& a, const py::object& types, const py::object& jobs,
         const py::object& ids) {
        const auto archive = a.archive();
        const DatDatabase* database = &archive->database();
        const DatKind kind = archive->kind();
        const Selection selection = selection_of(ids, types);
        // None: as the tool's -j.
        const unsigned threads = jobs_of(jobs, default_jobs(*database));
        // Chosen ids: their verdicts (an empty choice checks nothing).
        PassOptions options = pass_options_of(*database, selection);
        options.jobs = threads;
        options.stop = a.closing();
        ArchiveCheck found;
        {
          const py::gil_scoped_release unlocked;
          found = archive->check(options);
        }
        if (options.stop.stop_requested()) throw py::value_error(kClosedArchive);
        py::list damaged;
        for (const ArchiveCheck::Damaged& one : found.damaged) damaged.append(damaged_item(one, kind));
        py::dict blocks;
        found.blocks.for_each_field(
            [&](const char* name, const auto& value) { blocks[name] = py::cast(value); });
        py::dict directory;
        for_each_directory_field(found.blocks, found.directory, found.record_notes,
                                 [&](const char* name, const auto& value) {
                                   directory[name] = py::cast(value);
                                 });
        py::object out = result_object("CheckResult");
        out["entries"] = found.entries;
        out["damaged"] = std::move(damaged);
        out["blocks"] = std::move(blocks);
        out["directory"] = std::move(directory);
        return out;
      },
      py::arg("types") = py::none(), py::kw_only(), py::arg("jobs") = py::none(),
      py::arg("ids") = py::none(),
      "A CheckResult: what `brackwater-dat check --json` gives, as a dict whose fields are "
      "also attributes (of `ids`, ids and id prefixes as select() "
      "takes them, when given): {\"entries\": N, \"damaged\": [{\"id\", "
      "\"type\", \"level\", \"error\"}, ...] in id order (ids as int), \"blocks\": {...}, "
      "\"directory\": {...}}. \"level\" is "
      "\"bytes\" where a strict read fails, \"record\" where a DID mapper record reads but "
      "does not decode exactly, \"blocks\" where a file's chain runs into bytes another owner "
      "claims; \"blocks\" holds the block map's damage and notes. Runs on `jobs` threads (by default "
      "as many as the tool's -j takes for this archive) with the GIL released.");

  archive.def(
      "read_many",
      [](const OpenArchive& a, const py::iterable& ids, const py::object& strict,
         const std::string& errors) {
        if (errors != "raise" && errors != "return") {
          throw py::value_error("errors must be 'raise' or 'return', not '" + errors + "'");
        }
        std::vector<std::uint32_t> files;
        for (const py::handle id : ids) files.push_back(file_id(id));
        const bool exact = strict_flag(strict);
        const auto archive = a.archive();
        const DatDatabase* database = &archive->database();
        // Each id read once, in file order, by the pass; then laid out as asked.
        PassOptions options{
            .ids = files, .gives = PassGives::Expanded, .lenient = !exact, .stop = a.closing()};
        std::vector<OneRead> by_index;
        std::vector<const DatFileEntry*> chosen;
        {
          const py::gil_scoped_release unlocked;
          chosen = entries_chosen(*database, options);
          by_index.resize(chosen.size());
          archive->pass(options, [&](const PassEntry& e) {
            OneRead& outcome = by_index[e.index];
            if (e.verdict.bytes_sound() || !exact) {
              outcome.bytes.assign(e.bytes.begin(), e.bytes.end());
            }
            if (!e.verdict.bytes_sound() && (exact || e.bytes.empty())) {
              outcome.error = e.verdict.error;
            }
          });
        }
        if (options.stop.stop_requested()) throw py::value_error(kClosedArchive);
        py::list out(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
          const auto at =
              std::lower_bound(chosen.begin(), chosen.end(), files[i],
                               [](const DatFileEntry* e, std::uint32_t id) { return e->id < id; });
          std::optional<DatError> error;
          if (at == chosen.end() || (*at)->id != files[i]) {
            error = DatError(DatError::NotFound{files[i]});
          } else if (by_index[at - chosen.begin()].error) {
            error = by_index[at - chosen.begin()].error;
          }
          if (!error) {
            out[i] = as_bytes(by_index[at - chosen.begin()].bytes);
          } else if (errors == "raise") {
            raise(std::move(*error));
          } else {
            out[i] = exception_of(RaisedDatError{std::move(*error), std::nullopt, std::nullopt});
          }
        }
        return out;
      },
      py::arg("ids"), py::kw_only(), py::arg("strict") = true, py::arg("errors") = "raise",
      "The bytes of every file in `ids`, read with the GIL released once for all of them, in "
      "the order they lie in the file: the way for threads to read many files in parallel. "
      "errors=\"raise\" raises the first failure in `ids` order; errors=\"return\" puts each "
      "failure's exception in its place in the list.");
}

}  // namespace brackwater_python
