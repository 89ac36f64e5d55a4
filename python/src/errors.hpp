#pragma once
// Library errors raised as the exceptions of brackwater_dat._errors.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "brackwater_dat/diagnosis.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"

namespace brackwater_python {

/// Thrown inside a binding, translated into the matching Python exception: the
/// error, the library's diagnosis for an archive that did not open (it picks
/// the class and the message), and a message of the caller's own, if any.
struct RaisedDatError {
  brackwater_dat::DatError error;
  std::optional<brackwater_dat::OpenDiagnosis> diagnosis;
  std::optional<std::string> message;
};

/// Thrown for a DID mapper record that is not what an exact decode needs.
struct RaisedRecordError {
  brackwater_dat::DidMapperError error;
};

[[noreturn]] inline void raise(brackwater_dat::DatError error) {
  throw RaisedDatError{std::move(error), std::nullopt, std::nullopt};
}

/// The Python exception object for `error` (not raised).
pybind11::object exception_of(const RaisedDatError& raised);
/// The Python exception object for a record that does not decode exactly.
pybind11::object exception_of(const brackwater_dat::DidMapperError& error);

/// Registers the translation of both kinds of throw.
void register_translators();

}  // namespace brackwater_python
