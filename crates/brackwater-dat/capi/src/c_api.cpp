// The C interface over the library's one door (`Archive`) and the tool's
// documents: every verdict is the library's, every JSON the tool's.

#include "brackwater_dat.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "open_named.hpp"
#include "records_json.hpp"

// Owns both strings, so the pointers that `bw_error_kind` and `bw_error_message` give last until
// `bw_error_free`.
struct bw_error {
  std::string kind;
  std::string message;
};

// The warnings are joined once at opening and kept here, so that `bw_warnings` can hand out a
// pointer that lasts until `bw_close`.
struct bw_archive {
  brackwater_dat::Archive archive;
  std::string warnings;
  std::function<void()> release;  // once the archive is gone
};

namespace {

using brackwater_dat::DatError;

// Also called from the handlers in `guarded`, hence the non-throwing `new`: when memory is out the
// caller gets a null error instead of an exception.
void put_error(bw_error** error, std::string kind, std::string message) {
  if (error == nullptr) return;
  *error = new (std::nothrow) bw_error{std::move(kind), std::move(message)};
}

void put_error(bw_error** error, const DatError& cause) {
  put_error(error, std::string(to_string(cause.kind())), brackwater_dat::describe(cause));
}

// Allocated with `malloc` because `bw_free` calls `free`. The extra byte carries the terminating
// NUL; null when memory is out.
char* copied(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Bytes that are not valid UTF-8 become replacement characters; the default handler would throw on
// them and lose the whole document.
char* json_text(const nlohmann::ordered_json& document) {
  return copied(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Runs `make` and turns what it throws (memory, a library bug) into an error:
// nothing may cross the C boundary. (Built without exceptions, as for
// WebAssembly, nothing is thrown: a failure to allocate ends the module.)
template <class Make>
auto guarded([[maybe_unused]] bw_error** error, Make&& make) -> decltype(make()) {
#if defined(__cpp_exceptions)
  try {
    return make();
  } catch (const std::exception& caught) {
    put_error(error, "Other", caught.what());
  } catch (...) {
    put_error(error, "Other", "unknown failure");
  }
  return {};
#else
  return make();
#endif
}

}  // namespace

extern "C" {

// A null error reads as an empty string, so a caller may print it unchecked even where storing the
// error failed.
const char* bw_error_kind(const bw_error* error) { return error ? error->kind.c_str() : ""; }
const char* bw_error_message(const bw_error* error) { return error ? error->message.c_str() : ""; }
void bw_error_free(bw_error* error) { delete error; }
void bw_free(void* memory) { std::free(memory); }

bw_archive* bw_open(const char* path, bw_error** error) {
  return guarded(error, [&]() -> bw_archive* {
    auto opened = brackwater_c::open_named(path);
    if (!opened) {
      put_error(error, std::string(kind_name(opened.error())), opened.error().text);
      return nullptr;
    }
    std::string warnings;
    for (const std::string& line : opened->archive.warnings()) warnings += line + "\n";
    return new bw_archive{std::move(opened->archive), std::move(warnings),
                          std::move(opened->release)};
  });
}

void bw_close(bw_archive* archive) {
  if (archive == nullptr) return;
  // Moved out first because `delete` destroys the member, and called last so that the host's file
  // is let go only after the archive has finished with it. It is empty for a native archive.
  const std::function<void()> release = std::move(archive->release);
  delete archive;
  if (release) release();
}

const char* bw_warnings(const bw_archive* archive) {
  return archive->warnings.empty() ? nullptr : archive->warnings.c_str();
}

size_t bw_entry_count(const bw_archive* archive) { return archive->archive.directory().size(); }

int bw_entry_at(const bw_archive* archive, size_t index, bw_entry* out) {
  const auto& directory = archive->archive.directory();
  // With 3 entries, 0 to 2 pass. The index is unsigned, so a caller's -1 arrives as a huge number
  // and is refused too.
  if (index >= directory.size()) return -1;
  const brackwater_dat::DatFileEntry& entry = directory.begin()[index];
  *out = {entry.id, entry.bit_flags, entry.offset, entry.size, entry.timestamp, entry.version};
  return 0;
}

int64_t bw_read(const bw_archive* archive, uint32_t id, uint8_t* buffer, size_t capacity,
                bw_error** error) {
  return guarded(error, [&]() -> int64_t {
    const brackwater_dat::DatFileEntry* entry = archive->archive.directory().find(id);
    if (entry == nullptr) {
      put_error(error, DatError(DatError::NotFound{id}));
      return -1;
    }
    // The expanded size, asked for before the capacity is looked at, so an entry refused here
    // gives -1 even to a caller only asking for the size.
    const auto size = archive->archive.exact_size(*entry);
    if (!size) {
      put_error(error, size.error());
      return -1;
    }
    // Too small a buffer is no error: 4096 bytes for a file of 5000 returns 5000 and writes
    // nothing, so the caller must compare the result with its capacity.
    if (capacity < *size) return static_cast<int64_t>(*size);
    // Read into a vector first, so a failed read leaves the caller's buffer untouched. `read_into`
    // must give no more bytes than `exact_size` said, as the capacity was checked against that.
    std::vector<std::uint8_t> bytes;
    if (auto read = archive->archive.read_into(*entry, bytes); !read) {
      put_error(error, read.error());
      return -1;
    }
    // An empty file passes the capacity check even with a capacity of 0 and a null buffer, and
    // `memcpy` must not be given a null pointer even for no bytes.
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<int64_t>(bytes.size());
  });
}

char* bw_info_json(const bw_archive* archive, bw_error** error) {
  return guarded(error, [&] { return json_text(brackwater_tool::info_json(archive->archive.database())); });
}

char* bw_entries_json(const bw_archive* archive, bw_error** error) {
  return guarded(error, [&] { return json_text(brackwater_tool::listing_json(archive->archive)); });
}

char* bw_check_json(const bw_archive* archive, bw_error** error) {
  return guarded(error, [&] {
    // Checks afresh on each call. What it finds goes into the document, not into `error`.
    const auto found = archive->archive.check();
    return json_text(brackwater_tool::check_json(found, archive->archive.database()));
  });
}

char* bw_record_json(const bw_archive* archive, uint32_t id, bw_error** error) {
  return guarded(error, [&]() -> char* {
    const auto read = archive->archive.record(id);
    if (!read) {
      // The kind is fixed, whatever made `record` fail; only the message tells the causes apart.
      put_error(error, "DidMapper", read.error().message);
      return nullptr;
    }
    return json_text(brackwater_tool::did_mapper_json(read->record));
  });
}

}  // extern "C"
