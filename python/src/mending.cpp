/*
 * Exposes two functions that have the writer produce a new archive from an open one. Both follow
 * the same path: take a shared hold on the archive, convert the Python arguments to plain C++
 * values, run the writer with the GIL released, then build a dict from the result. Failures from
 * either one go through a single function that picks the Python exception. Both pass the archive's
 * close token to the writer.
 */
#include "mending.hpp"

#include <pybind11/stl.h>

#include "open_archive.hpp"
#include "result_objects.hpp"
#include "brackwater_dat/mending.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {
namespace {

// The writer's refusal as the exception a Python caller expects of a file
// operation: FileExistsError, OSError, ValueError, KeyboardInterrupt.
[[noreturn]] void raise_write_error(const writer::WriteError& error) {
  using Kind = writer::WriteError::Kind;
  // Stopped replaces the writer's message with the closed-archive text, because the stop token
  // passed in below is the one that close() triggers. Io and Source both end as OSError, each with
  // its own message.
  switch (error.kind) {
    case Kind::Exists:
      PyErr_SetString(PyExc_FileExistsError, error.message.c_str());
      break;
    case Kind::Invalid:
      PyErr_SetString(PyExc_ValueError, error.message.c_str());
      break;
    case Kind::Stopped:
      PyErr_SetString(PyExc_ValueError, kClosedArchive);
      break;
    case Kind::Io:
    case Kind::Source:
      PyErr_SetString(PyExc_OSError, error.message.c_str());
      break;
  }
  // error_already_set picks up the Python error set in the switch, so that must come first.
  throw py::error_already_set();
}

py::list ids_of(const std::vector<std::uint32_t>& ids) {
  py::list out;
  for (const std::uint32_t id : ids) out.append(id);
  return out;
}

}  // namespace

void add_mending(py::module_& m) {
  m.def(
      "_repair",
      [](const OpenArchive& a, const py::object& destination, bool force, const py::object& jobs,
         bool lost) {
        const auto archive = a.archive();
        const std::filesystem::path path = path_of(destination);
        // Zero reaches the writer only for None; an explicit `jobs=0` is raised to 1, so the two
        // stay distinct.
        const unsigned threads = jobs.is_none() ? 0 : std::max(jobs.cast<unsigned>(), 1u);
        std::expected<writer::RepairResult, writer::WriteError> repaired =
            std::unexpected(writer::WriteError{});
        {
          // No Python object may be touched in this block; the path and the thread count were
          // converted above for that reason.
          const py::gil_scoped_release unlocked;
          repaired = writer::repair(*archive, path,
                                    {.jobs = threads, .lost = lost, .force = force,
                                     .stop = a.closing()});
        }
        if (!repaired) raise_write_error(repaired.error());
        py::list left_out;
        for (const ArchiveCheck::Damaged& one : repaired->check.damaged) {
          left_out.append(damaged_item(one, archive->kind()));
        }
        py::dict out;
        out["kept"] = repaired->kept;
        out["recovered"] = ids_of(repaired->recovered);
        out["left_out"] = std::move(left_out);
        return out;
      },
      py::arg("archive"), py::arg("destination"), py::arg("force"), py::arg("jobs"),
      py::arg("lost"));

  m.def(
      "_patch",
      [](const OpenArchive& a, const py::object& destination, const py::dict& put,
         const py::iterable& remove, bool compress, const py::object& version, bool force) {
        const auto archive = a.archive();
        writer::PatchOptions options{.compress = compress, .force = force, .stop = a.closing()};
        // Ids and paths are converted before the writer starts, so a bad id or path raises with
        // nothing written.
        for (const auto& [id, file] : put) {
          options.put.push_back({file_id(id), path_of(py::reinterpret_borrow<py::object>(file))});
        }
        // Accepts any iterable, a generator included, and uses it up here while the GIL is held.
        for (const py::handle id : remove) options.remove.push_back(file_id(id));
        // With None the option stays unset, which keeps "no version given" apart from version 0.
        if (!version.is_none()) options.version = version.cast<std::uint32_t>();
        const std::filesystem::path path = path_of(destination);
        std::expected<writer::PatchResult, writer::WriteError> patched =
            std::unexpected(writer::WriteError{});
        {
          const py::gil_scoped_release unlocked;
          patched = writer::patch(*archive, path, options);
        }
        if (!patched) raise_write_error(patched.error());
        py::dict out;
        out["replaced"] = ids_of(patched->replaced);
        out["added"] = ids_of(patched->added);
        out["removed"] = ids_of(patched->removed);
        out["copied"] = patched->copied;
        py::list left_out;
        // These items carry just an id and a reason, unlike those of `_repair`, which damaged_item
        // builds.
        for (const auto& [id, why] : patched->left_out) {
          py::dict item;
          item["id"] = id;
          item["error"] = why;
          left_out.append(std::move(item));
        }
        out["left_out"] = std::move(left_out);
        return out;
      },
      py::arg("archive"), py::arg("destination"), py::arg("put"), py::arg("remove"),
      py::arg("compress"), py::arg("version"), py::arg("force"));
}

}  // namespace brackwater_python
