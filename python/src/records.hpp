#pragma once
// The records the module hands out: directory entries, the header and DID
// mapper records. Each is read-only, has a repr, and survives pickle and copy.

#include <pybind11/pybind11.h>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/file_type.hpp"

namespace brackwater_python {

/// One entry as Python sees it: the directory entry and its type.
struct Entry {
  brackwater_dat::DatFileEntry entry;
  brackwater_dat::DatFileType type;
};

/// A decoded DID mapper record whose four maps are Python dicts built once,
/// handed out as read-only views.
struct DidMapper {
  std::uint32_t id = 0;
  std::uint8_t lead_bytes[4] = {};
  pybind11::dict maps[4];  // client_id, client_name, server_id, server_name

  static DidMapper from(const brackwater_dat::DidMapper& record);
};

/// Adds Kind, FileType, Header, Entry and DidMapper to the module.
void bind_records(pybind11::module_& m);

/// A FileType, or a name the library knows ("DidMapper", "did-mapper");
/// TypeError for anything else, ValueError (listing the names) for an unknown name.
brackwater_dat::DatFileType type_named(const pybind11::handle& type);

}  // namespace brackwater_python
