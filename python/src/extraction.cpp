/*
 * Binds one method onto the Python Archive class: it turns Python arguments into writer options,
 * writes the entries, and returns a list of the damaged ones. Arguments and the selection are
 * settled with the GIL held, the writing runs without it, and the outcome is read once it is back.
 * The close token travels in the options, so closing the archive from another thread can end the
 * run.
 */
#include "extraction.hpp"

#include <algorithm>

#include "brackwater_dat/extraction.hpp"
#include "errors.hpp"
#include "result_objects.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {

void add_extraction(py::class_<OpenArchive>& archive) {
  archive.def(
      "extractall",
      [](const OpenArchive& a, const py::object& path, const py::object& ids, bool by_type,
         bool force, bool lenient, const py::object& jobs) {
        // Holds the archive for the whole call; `database` is a reference into it and would dangle
        // if a close dropped the last owner.
        const auto held = a.archive();
        const DatDatabase& database = held->database();
        // An explicit `jobs=0` becomes 1, while None asks default_jobs for a count.
        writer::ExtractOptions options{
            .destination = path_of(path),
            .force = force,
            .lenient = lenient,
            .by_type = by_type,
            .jobs = jobs.is_none() ? default_jobs(database) : std::max(jobs.cast<unsigned>(), 1u),
            .stop = a.closing()};
        const Selected chosen = select_or_raise(database, selection_of(ids, py::none()));
        std::expected<writer::ExtractResult, writer::ExtractError> done =
            std::unexpected(writer::ExtractError{});
        {
          const py::gil_scoped_release unlocked;
          done = writer::extract_entries(*held, chosen.entries, options);
        }
        // Setting a Python error needs the GIL, so the result is examined only after the unlocked
        // block has ended.
        if (!done) {
          PyErr_SetString(done.error().kind == writer::ExtractError::Kind::Exists
                              ? PyExc_FileExistsError
                              : PyExc_OSError,
                          done.error().message.c_str());
          throw py::error_already_set();
        }
        // A stopped run counts as a success in `done`, so it needs its own test before the damaged
        // list is returned.
        if (done->stopped) throw py::value_error(kClosedArchive);
        py::list left_out;
        for (const ArchiveCheck::Damaged& one : done->damaged) {
          left_out.append(damaged_item(one, held->kind()));
        }
        return left_out;
      },
      py::arg("path") = ".", py::arg("ids") = py::none(), py::arg("by_type") = false,
      py::kw_only(), py::arg("force") = false, py::arg("lenient") = false,
      py::arg("jobs") = py::none(),
      "Writes every entry (of `ids`, ids and id prefixes as select() takes them) into the "
      "folder `path` (made where missing), one file named by its 8-digit hex id, or with "
      "by_type one folder per type (DidMapper/25000001), each stamped with its entry's time: "
      "what `brackwater-dat extract` does, through the same library function. Nothing is "
      "written through a link planted in the folder, and a file appears under its name only "
      "whole. FileExistsError, before anything is written, where a name is taken (force "
      "replaces the files); OSError where the system refuses. Damaged entries are left out "
      "(with lenient, written as a lenient read gives them) and returned, as check() lists "
      "them.");
}

}  // namespace brackwater_python
