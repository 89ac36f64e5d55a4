/*
 * Registers the module's record classes with pybind11 and holds the conversions they share.
 * bind_records adds the archive kind, the file type, the header, the directory entry and the DID
 * mapper record, with getters and no setters. Header, Entry and DidMapper pickle through
 * pickle_safely as a tuple read back by position, so the two lambdas given for a class must agree
 * on the order of its items. Kind and FileType reduce to a call with a number or a name instead.
 * type_named serves both FileType.named and the unpickling of entries. DidMapper::from copies a
 * decoded record into dicts, which read_only wraps on access.
 */
#include "records.hpp"

#include <pybind11/stl.h>

#include "brackwater_dat/record_layout.hpp"
#include "brackwater_dat/utils.hpp"

namespace py = pybind11;
using namespace brackwater_dat;

namespace brackwater_python {
namespace {

// Copies the map into a new dict, in the map's iteration order. Keys and values become Python
// objects here, so the caller must hold the GIL and the dict does not depend on the map
// afterwards.
template <class Map>
py::dict as_dict(const Map& map) {
  py::dict out;
  for (const auto& [key, value] : map) out[py::cast(key)] = py::cast(value);
  return out;
}

// The proxy is a view over the same dict, not a copy: making one costs the same for a large map as
// for a small one, and assigning through it raises TypeError.
py::object read_only(const py::dict& dict) {
  return py::module_::import("types").attr("MappingProxyType")(dict);
}

// The bare class name, without its module, for error messages: `int` for 5.
std::string type_name_of(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

}  // namespace

DatFileType type_named(const py::handle& type) {
  // A FileType passes through as it is, with no lookup by name.
  if (py::isinstance<DatFileType>(type)) return type.cast<DatFileType>();
  // Tested before the cast, so that a wrong type gives a TypeError naming it rather than
  // pybind11's cast error: 5 gives "a file type is a FileType or its name, not int".
  if (!py::isinstance<py::str>(type)) {
    throw py::type_error("a file type is a FileType or its name, not " + type_name_of(type));
  }
  const auto name = type.cast<std::string>();
  if (const auto found = DatFileType::named(name)) return *found;
  throw py::value_error("unknown file type '" + name + "'; valid types: " + DatFileType::names());
}

namespace {

// Pickling for a record class whose instances `T{}` makes whole. With
// py::pickle alone, `Cls.__new__(Cls)` (which unpickling calls first) gave an
// instance whose C++ value was never made, and reading it read garbage. Here
// __new__ gives a whole default record, and __setstate__ fills it in place, so
// every pickle made before still loads.
template <class T, class GetState, class SetState>
void pickle_safely(py::class_<T>& cls, GetState get, SetState set) {
  // A plain method, since __reduce__ below calls it by name for the state it returns.
  cls.def("__getstate__", get);
  // Not through def(): pybind11 takes a method named __setstate__ for a
  // constructor, which would make the value a second time.
  cls.attr("__setstate__") =
      py::cpp_function([set](T& self, const py::tuple& state) { self = set(state); },
                       py::is_method(cls), py::name("_setstate"));
  cls.def_static("__new__",
                 [](const py::object&, const py::args&, const py::kwargs&) { return T{}; });
  // What protocol 2 does (`__new__`, then the state), for every protocol:
  // 0 and 1 otherwise made a base instance pybind11 cannot make, and aborted.
  cls.def("__reduce__", [](const py::object& self) {
    // copyreg.__newobj__(cls) calls cls.__new__(cls), which reaches the __new__ above. The third
    // item is the state, which the unpickler then hands to __setstate__. The copy module goes
    // through __reduce__ too, so copying relies on the same three steps.
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                          py::make_tuple(self.get_type()), self.attr("__getstate__")());
  });
}

}  // namespace

DidMapper DidMapper::from(const brackwater_dat::DidMapper& record) {
  // A default py::dict is a real empty dict, so even this line makes Python objects and needs the
  // GIL.
  DidMapper out;
  out.id = record.id;
  // The order client_id, client_name, server_id, server_name is fixed for both arrays:
  // bind_records pairs index i with the i-th attribute name, and pickles store the items in this
  // order.
  out.lead_bytes[0] = record.client_id_lead_byte;
  out.lead_bytes[1] = record.client_name_lead_byte;
  out.lead_bytes[2] = record.server_id_lead_byte;
  out.lead_bytes[3] = record.server_name_lead_byte;
  out.maps[0] = as_dict(record.client_id_map);
  out.maps[1] = as_dict(record.client_name_map);
  out.maps[2] = as_dict(record.server_id_map);
  out.maps[3] = as_dict(record.server_name_map);
  return out;
}

void bind_records(py::module_& m) {
  py::enum_<DatKind> kind(m, "Kind", "The kind of an archive, from its header.");
  kind.value("Portal", DatKind::Portal)
      .value("LowWord", DatKind::LowWord)
      .value("Other", DatKind::Other)
      .value("Unrecognised", DatKind::Unrecognised);
  // As for the records: `Kind.__new__(Kind)` made an instance whose value was
  // never set. __new__ now makes the value (the one asked for, as `Kind(1)`
  // asks, pybind11 then skipping __init__), and unpickling sets it in place.
  using KindNumber = std::underlying_type_t<DatKind>;
  kind.def_static("__new__", [](const py::object&, const py::args& args) {
    // One argument is taken as the number of the kind. With none, as in `Kind.__new__(Kind)`, the
    // value is DatKind{}, that is number 0, until __setstate__ replaces it.
    return args.size() == 1 ? static_cast<DatKind>(args[0].cast<KindNumber>()) : DatKind{};
  });
  // Set as an attribute rather than through def() for the reason given in pickle_safely. The state
  // is the bare number, not a tuple.
  kind.attr("__setstate__") =
      py::cpp_function([](DatKind& self, KindNumber state) { self = static_cast<DatKind>(state); },
                       py::is_method(kind), py::name("_setstate"));
  // Every pickle protocol through `Kind(number)`: protocols 0 and 1 otherwise
  // made the base instance copyreg asks for, which pybind11 cannot make, and
  // the process aborted.
  kind.def("__reduce__", [](const py::object& self) {
    // The pickle holds the enumerator's number, not its name, so renumbering DatKind would change
    // what existing pickles load as.
    return py::make_tuple(self.get_type(),
                          py::make_tuple(static_cast<KindNumber>(self.cast<DatKind>())));
  });

  py::class_<DatFileType>(m, "FileType", "A file's content type, from its id and the archive kind.")
      .def_property_readonly("name", [](DatFileType t) { return std::string(t.name()); })
      .def_property_readonly("value", &DatFileType::value)
      .def_static("from_id", &DatFileType::from_id_in_dat, py::arg("id"), py::arg("kind"),
                  "The type of file `id` in an archive of `kind`.")
      .def_static(
          "named", [](const py::object& name) { return type_named(name); }, py::arg("name"),
          "The type of that name, in any of the spellings the tool takes.")
      .def("__eq__",
           [](DatFileType a, const py::object& b) -> py::object {
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing a FileType with a string gives False instead of raising.
             if (!py::isinstance<DatFileType>(b))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a == b.cast<DatFileType>());
           })
      .def("__hash__", [](DatFileType t) { return t.value(); })
      .def("__str__", [](DatFileType t) { return std::string(t.name()); })
      .def("__repr__", [](DatFileType t) { return "FileType." + std::string(t.name()); })
      .def("__reduce__", [](DatFileType t) {
        // A pickle holds the type's name and a reference to the package function that looks it up.
        // Both must go on resolving for existing pickles to load.
        return py::make_tuple(py::module_::import("brackwater_dat").attr("_file_type_named"),
                              py::make_tuple(std::string(t.name())));
      });
  // Every type is also a class attribute: FileType.DidMapper.
  for (const DatFileType type : DatFileType::all()) {
    // The class must be registered by now, because assigning `type` casts it to a FileType
    // instance. The std::string supplies the terminating NUL that attr() needs.
    m.attr("FileType").attr(std::string(type.name()).c_str()) = type;
  }
  // Types come from FileType.named, the class attributes and the archive: __new__ raises
  // TypeError instead of making an instance with no value (pickles load through
  // __reduce__).
  {
    auto* type = reinterpret_cast<PyTypeObject*>(m.attr("FileType").ptr());
    // Only calls from Python go through tp_new. pybind11 allocates the instances it returns from
    // C++ by itself, so from_id and named still work with the slot empty.
    type->tp_new = nullptr;
    // The slot was changed behind the interpreter's back, so its cached lookups for the type have
    // to be dropped.
    PyType_Modified(type);
  }

  auto header = py::class_<DatHeader>(m, "Header", "The archive header's seventeen fields.");
  // Makes one attribute per field of the layout, so a field added to dat_header_layout shows up in
  // Python without a change here.
  std::apply(
      [&](const auto&... fields) {
        // field.name.data() is passed on as a C string, so the names in the layout must end in a
        // NUL, as string literals do.
        auto add = [&](const auto& field) {
          using T = typename std::remove_cvref_t<decltype(field)>::Type;
          // Copied out so that the getter below can capture it by value: the getter lives as long
          // as the class, while `field` is only a reference for this call.
          const auto member = field.member;
          if constexpr (std::is_same_v<T, std::uint32_t>) {
            header.def_readonly(field.name.data(), member);
          } else {
            // The fields that are not 32-bit numbers are byte arrays. They come out as bytes at
            // their full length, with NULs and padding kept; version_text is the trimmed form of
            // one of them.
            header.def_property_readonly(field.name.data(), [member](const DatHeader& h) {
              return py::bytes(reinterpret_cast<const char*>((h.*member).data()),
                               (h.*member).size());
            });
          }
        };
        (add(fields), ...);
      },
      dat_header_layout.fields);
  header.def_property_readonly("version_text", &version_text,
                               "version_string up to its first NUL, decoded as text");
  header.def("__repr__", [](const DatHeader& h) {
    return "Header(magic=0x" + utils::hex(h.magic, 4) +
           ", block_size=" + std::to_string(h.block_size) +
           ", file_size=" + std::to_string(h.file_size) + ")";
  });
  pickle_safely(
      header,
      [](const DatHeader& h) {
        // The state is one item per field, an int or a bytes object, with no names. The lambda
        // below reads them back by position, so reordering the layout's fields would make existing
        // pickles load wrongly.
        py::list values;
        for_each_field(dat_header_layout, h, [&](std::string_view, const auto& value, auto) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::uint32_t>) {
            values.append(value);
          } else {
            values.append(py::bytes(reinterpret_cast<const char*>(value.data()), value.size()));
          }
        });
        // __setstate__ is bound with a py::tuple parameter, which a list would not match.
        return py::tuple(values);
      },
      [](const py::tuple& values) {
        // Filled as a local and assigned to the instance only once complete. A state with too few
        // items raises IndexError on the way and leaves the instance as it was.
        DatHeader h;
        // Advances once per field. The comma fold below runs left to right, which is what keeps
        // item i and field i together.
        std::size_t i = 0;
        std::apply(
            [&](const auto&... fields) {
              auto set = [&](const auto& field) {
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                if constexpr (std::is_same_v<T, std::uint32_t>) {
                  h.*(field.member) = values[i++].template cast<std::uint32_t>();
                } else {
                  const std::string bytes = values[i++].template cast<std::string>();
                  // Bounded by both lengths: for a 16-byte field, 20 bytes of state copy 16 and 10
                  // bytes copy 10, so neither side is overrun.
                  std::copy_n(bytes.begin(), std::min(bytes.size(), (h.*(field.member)).size()),
                              (h.*(field.member)).begin());
                }
              };
              (set(fields), ...);
            },
            dat_header_layout.fields);
        return h;
      });

  py::class_<Entry> entry_class(m, "Entry", "One directory entry.");
  entry_class.def_property_readonly("id", [](const Entry& e) { return e.entry.id; })
      .def_property_readonly("type", [](const Entry& e) { return e.type; })
      .def_property_readonly("size", [](const Entry& e) { return e.entry.size; })
      .def_property_readonly("compressed", [](const Entry& e) { return e.entry.is_compressed(); })
      .def_property_readonly("offset", [](const Entry& e) { return e.entry.offset; })
      .def_property_readonly("timestamp", [](const Entry& e) { return e.entry.timestamp; })
      .def_property_readonly("version", [](const Entry& e) { return e.entry.version; })
      .def_property_readonly("bit_flags", [](const Entry& e) { return e.entry.bit_flags; })
      .def("__eq__",
           [](const Entry& a, const py::object& b) -> py::object {
             if (!py::isinstance<Entry>(b))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             // Only the directory entries are compared. The type is left out, so entries with the
             // same directory fields are equal even if their types differ. The hash uses the id
             // alone: entries that share an id but differ elsewhere collide, which a dict or set
             // resolves through this comparison.
             return py::bool_(a.entry == b.cast<const Entry&>().entry);
           })
      .def("__hash__", [](const Entry& e) { return std::hash<std::uint32_t>{}(e.entry.id); })
      .def("__repr__", [](const Entry& e) {
        return "Entry(id=0x" + utils::hex8(e.entry.id) + ", type=" + std::string(e.type.name()) +
               ", size=" + std::to_string(e.entry.size) + ")";
      });
  pickle_safely(
      entry_class,
      [](const Entry& e) {
        // The type goes in by name as the seventh item, so the state is made of plain ints and a
        // str.
        return py::make_tuple(e.entry.bit_flags, e.entry.id, e.entry.offset, e.entry.size,
                              e.entry.timestamp, e.entry.version, std::string(e.type.name()));
      },
      [](const py::tuple& t) {
        // Matched by position with the tuple above: bit_flags, id, offset, size, timestamp,
        // version. The six are the same C++ type, so a swapped pair would still compile and load
        // the wrong values.
        const DatFileEntry entry{t[0].cast<std::uint32_t>(), t[1].cast<std::uint32_t>(),
                                 t[2].cast<std::uint32_t>(), t[3].cast<std::uint32_t>(),
                                 t[4].cast<std::uint32_t>(), t[5].cast<std::uint32_t>()};
        // A name the library does not know raises ValueError here, before the instance is changed.
        return Entry{entry, type_named(t[6])};
      });

  // Unqualified, DidMapper is this namespace's struct with the Python dicts, not the library's
  // record of the same name.
  auto record = py::class_<DidMapper>(m, "DidMapper", "A decoded DID mapper record.");
  record.def_readonly("id", &DidMapper::id);
  const char* lead_names[4] = {"client_id_lead_byte", "client_name_lead_byte",
                               "server_id_lead_byte", "server_name_lead_byte"};
  // Index i selects a lead byte, its name, a map and the map's name, so the four arrays must keep
  // one order. The getters capture i by value because they outlive the loop.
  for (int i = 0; i < 4; ++i) {
    record.def_property_readonly(lead_names[i],
                                 [i](const DidMapper& r) { return r.lead_bytes[i]; });
    record.def_property_readonly(std::string(kDidMapperTableNames[i]).c_str(),
                                 [i](const DidMapper& r) { return read_only(r.maps[i]); });
  }
  // Equal when the id, the lead bytes and every map are; a record holds
  // dicts, so it has no hash.
  record.def("__eq__", [](const DidMapper& a, const py::object& other) -> py::object {
    if (!py::isinstance<DidMapper>(other))
      return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    const auto& b = other.cast<const DidMapper&>();
    // The cheap parts are compared first, and the loop below stops at the first map that differs.
    bool same = a.id == b.id && std::equal(a.lead_bytes, a.lead_bytes + 4, b.lead_bytes);
    // Python's own dict equality, so insertion order does not matter.
    for (int i = 0; same && i < 4; ++i) same = a.maps[i].equal(b.maps[i]);
    return py::bool_(same);
  });
  record.def("__repr__", [](const DidMapper& r) {
    std::string out = "DidMapper(id=0x" + utils::hex8(r.id);
    // Shows the number of entries instead of the contents, which keeps the repr short for large
    // maps.
    for (int i = 0; i < 4; ++i)
      out += ", " + std::string(kDidMapperTableNames[i]) + "=<" + std::to_string(r.maps[i].size()) +
             " entries>";
    return out + ")";
  });
  pickle_safely(
      record,
      [](const DidMapper& r) {
        // The dicts themselves go into the state, not the views the attributes give, because a
        // mappingproxy cannot be pickled.
        return py::make_tuple(r.id, py::bytes(reinterpret_cast<const char*>(r.lead_bytes), 4),
                              r.maps[0], r.maps[1], r.maps[2], r.maps[3]);
      },
      [](const py::tuple& t) {
        DidMapper r;
        r.id = t[0].cast<std::uint32_t>();
        const std::string leads = t[1].cast<std::string>();
        // Fewer than four bytes leave the rest at zero, since lead_bytes starts zeroed: a state of
        // two bytes 1 and 2 gives 1, 2, 0, 0. Bytes past the fourth are ignored.
        std::copy_n(leads.begin(), std::min<std::size_t>(leads.size(), 4), r.lead_bytes);
        // The maps are items 2 to 5. py::dict keeps an item that is already a dict rather than
        // copying it, so copy.copy gives a record that shares its dicts with the original.
        for (int i = 0; i < 4; ++i) r.maps[i] = py::dict(t[2 + i]);
        return r;
      });
}

}  // namespace brackwater_python
