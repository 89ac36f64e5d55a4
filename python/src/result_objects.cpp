/*
 * Builds instances of the package's Python result classes from C++ and fills them by key, as
 * dicts.
 */
#include "result_objects.hpp"

#include <string>

namespace py = pybind11;

namespace brackwater_python {

py::object result_object(const char* name) {
  return py::module_::import("brackwater_dat._results").attr(name)();
}

py::object damaged_item(const brackwater_dat::ArchiveCheck::Damaged& damaged,
                        brackwater_dat::DatKind kind) {
  py::object item = result_object("Damaged");
  item["id"] = damaged.entry->id;
  // The directory entry has no type of its own; it is worked out from the id and the archive's
  // kind.
  item["type"] =
      std::string(brackwater_dat::DatFileType::from_id_in_dat(damaged.entry->id, kind).name());
  item["level"] = std::string(to_string(damaged.damage));
  item["error"] = damaged.reason.str();
  return item;
}

}  // namespace brackwater_python
