/*
 * Turns library errors into Python exception objects with a class, a message and attributes. A
 * binding throws RaisedDatError or RaisedRecordError; the registered translator catches it, has
 * the matching exception_of build the instance, and makes that the pending Python error. A record
 * error with an underlying cause goes on to the overload for DatError. register_translators has to
 * run before a binding throws either type.
 */
#include "errors.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {

py::object exception_of(const RaisedDatError& raised) {
  const DatError& error = raised.error;
  const auto& diagnosis = raised.diagnosis;
  const py::module_ errors = py::module_::import("brackwater_dat._errors");
  // Stays in force when neither table below has a row for the failure.
  const char* class_name = "DatError";
  // The line the tool prints: the display text, its detail and position
  // ("(declared 37 bytes, produced 36) at 0x00002800"); the file is `file_id`.
  std::string message = raised.message ? *raised.message : describe(error, false);
  std::optional<int> os_code;
  if (const auto* path = error.get_if<DatError::PathError>()) os_code = path->source.os_code();
  if (diagnosis) {
    // A diagnosis outranks both the error's own text and the caller's message, but its OS code
    // replaces an earlier one only when it has one.
    message = diagnosis->text;
    if (diagnosis->os_code) os_code = diagnosis->os_code;
  }
  // The class: by what the open failed on, else (and for damage found while
  // opening) by the error's kind.
  static constexpr std::pair<OpenDiagnosis::Kind, const char*> kByDiagnosis[] = {
      {OpenDiagnosis::Kind::CannotOpen, "PathError"},
      {OpenDiagnosis::Kind::Directory, "PathError"},
      {OpenDiagnosis::Kind::NotArchive, "NotAnArchiveError"},
      {OpenDiagnosis::Kind::Truncated, "TruncatedError"},
  };
  static constexpr std::pair<DatError::Kind, const char*> kByKind[] = {
      {DatError::Kind::NotFound, "NotFoundError"},
      {DatError::Kind::PathError, "PathError"},
      {DatError::Kind::DecompressionFailed, "DecompressionFailedError"},
  };
  for (const auto& [kind, name] : kByDiagnosis) {
    if (diagnosis && diagnosis->kind == kind) class_name = name;
  }
  for (const auto& [kind, name] : kByKind) {
    // Beside a diagnosis, the error's kind counts only when that diagnosis is Damaged, which has
    // no row in the first table. An open diagnosed as Truncated thus stays a TruncatedError
    // whatever the error's kind.
    if ((!diagnosis || diagnosis->kind == OpenDiagnosis::Kind::Damaged) && error.kind() == kind) {
      class_name = name;
    }
  }
  std::optional<std::uint32_t> file_id = error.file_id();
  // These two kinds carry the id in their own payload, which replaces whatever file_id() gave.
  if (const auto* missing = error.get_if<DatError::NotFound>()) file_id = missing->id;
  if (const auto* failed = error.get_if<DatError::DecompressionFailed>()) file_id = failed->id;
  const std::string kind(to_string(error.kind()));
  const py::object position = error.position() ? py::cast(*error.position()) : py::none();
  const py::object id = file_id ? py::cast(*file_id) : py::none();
  // Compared as text, because equal string literals need not share an address. This class is built
  // by a helper that also takes the OS code and the file name.
  if (std::string_view(class_name) == "PathError") {
    // The path as the file system has it: bytes that are not UTF-8 stay bytes.
    py::object filename = py::none();
    if (const auto* path = error.get_if<DatError::PathError>()) {
      filename = py::module_::import("os").attr("fsdecode")(py::bytes(path->path.native()));
    } else if (diagnosis) {
      // The diagnosis can choose PathError while the error is of another kind and holds no path,
      // so the name comes from the diagnosis.
      filename = py::str(diagnosis->path);
    }
    return errors.attr("path_error")(message, kind, position, id,
                                     os_code ? py::cast(*os_code) : py::none(), filename);
  }
  return errors.attr(class_name)(message, kind, position, id);
}

py::object exception_of(const DidMapperError& error) {
  // The class, position and id then come from the cause, while the text stays the record error's
  // own.
  if (error.cause) return exception_of(RaisedDatError{*error.cause, std::nullopt, error.message});
  return py::module_::import("brackwater_dat._errors")
      .attr("RecordMismatchError")(error.message, "Other", py::none(), py::none());
}

void register_translators() {
  // An exception of another type leaves this function uncaught, which is how pybind11 comes to
  // offer it to the next translator.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const RaisedDatError& raised) {
      const py::object instance = exception_of(raised);
      // Python takes its own references to the type and the instance, so `instance` may be
      // released at the end of the block.
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    } catch (const RaisedRecordError& raised) {
      const py::object instance = exception_of(raised.error);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    }
  });
}

}  // namespace brackwater_python
