/*
 * Turns a diff result into a Python list with one item per id, in id order. `diff_values` merges
 * the changed entries with those damaged alike on both sides, and `value_of` builds each item.
 * Which keys an item has depends on its kind of change. Everything here creates Python objects, so
 * the caller must hold the GIL.
 */
#include "diff_values.hpp"

#include "result_objects.hpp"

namespace py = pybind11;
using namespace brackwater_dat;
using namespace brackwater_dat::diff;

namespace brackwater_python {
namespace {

// Text the archive gave, as str: bytes that are not UTF-8 become U+FFFD, as
// the tool's JSON has them.
py::str text(const std::string& value) {
  // The decoder returns a new reference, which `steal` takes over; borrowing it would leak the
  // string.
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
}

// Only an absent value gives None; an empty string stays "".
py::object text_or_none(const std::optional<std::string>& value) {
  return value ? py::object(text(*value)) : py::object(py::none());
}

py::dict stored(const DatFileEntry& e) {
  py::dict out;
  out["size"] = e.size;
  out["compressed"] = e.is_compressed();
  out["timestamp"] = e.timestamp;
  out["version"] = e.version;
  out["bit_flags"] = e.bit_flags;
  return out;
}

py::object value_of(const EntryDiff& entry) {
  py::object out = result_object("Difference");
  out["id"] = entry.id;
  out["type"] = entry.type;
  out["change"] = std::string(to_string(entry.change));
  // A side without an entry has no key at all, rather than None.
  if (entry.old_entry) out["old"] = stored(*entry.old_entry);
  if (entry.new_entry) out["new"] = stored(*entry.new_entry);
  switch (entry.change) {
    case Change::Content: {
      // A Content entry must carry all three values, as they are read unchecked.
      out["old_size"] = *entry.old_size;
      out["new_size"] = *entry.new_size;
      out["first_difference"] = *entry.first_difference;
      if (!entry.keys.empty()) {
        py::list keys;
        for (const KeyChange& key : entry.keys) {
          py::dict item;
          item["table"] = key.table;
          item["key"] = key.key;
          // A key present on one side only has None on the other.
          item["old"] = text_or_none(key.old_value);
          item["new"] = text_or_none(key.new_value);
          keys.append(std::move(item));
        }
        out["keys"] = std::move(keys);
      }
      break;
    }
    case Change::Metadata: {
      py::list fields;
      for (const std::string& field : entry.fields) fields.append(field);
      out["fields"] = std::move(fields);
      break;
    }
    case Change::Damaged:
      // Both keys are set here, None marking a side without damage; Added and Removed set theirs
      // only when there is damage.
      out["old_damage"] = text_or_none(entry.old_damage);
      out["new_damage"] = text_or_none(entry.new_damage);
      break;
    case Change::Added:
      if (entry.new_damage) out["new_damage"] = text(*entry.new_damage);
      break;
    case Change::Removed:
      if (entry.old_damage) out["old_damage"] = text(*entry.old_damage);
      break;
  }
  return out;
}

}  // namespace

py::list diff_values(const Result& result) {
  // The ids damaged alike on both sides go in among the rest, in id order,
  // marked "unchanged": damage is never left out.
  py::list out;
  // `add_alike` reads and then advances this iterator, so each call must first check that it is
  // not at the end.
  auto alike = result.damaged_unchanged.begin();
  const auto add_alike = [&] {
    py::object item = value_of(*alike++);
    item["unchanged"] = true;
    out.append(std::move(item));
  };
  // Both lists must be in ascending id order. Entries 2 and 5 with alike 1, 3 and 9 come out as 1,
  // 2, 3, 5, 9; the last loop adds the 9.
  for (const EntryDiff& entry : result.entries) {
    while (alike != result.damaged_unchanged.end() && alike->id < entry.id) add_alike();
    out.append(value_of(entry));
  }
  while (alike != result.damaged_unchanged.end()) add_alike();
  return out;
}

}  // namespace brackwater_python
