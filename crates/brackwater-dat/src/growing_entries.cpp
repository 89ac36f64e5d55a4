#include "growing_entries.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace brackwater_dat::detail {

static_assert(std::is_trivially_copyable_v<DatFileEntry>);

namespace {

// Running out of memory ends the process, as a failed `new` does (where
// exceptions are off, by aborting).
[[noreturn]] void out_of_memory() {
#if defined(__cpp_exceptions)
  throw std::bad_alloc();
#else
  std::abort();
#endif
}

}  // namespace

}  // namespace brackwater_dat::detail

namespace brackwater_dat {

void Directory::EntryArrayRelease::operator()(DatFileEntry* entries) const noexcept {
  std::free(entries);
}

}  // namespace brackwater_dat

namespace brackwater_dat::detail {

// `realloc`, unlike a vector's allocate-copy-free, can grow a large array
// without copying it: glibc keeps large blocks in mappings of their own and
// grows them by remapping their pages.
void GrowingEntries::reserve(std::size_t count) {
  if (count <= capacity_) return;
  if (count > SIZE_MAX / sizeof(DatFileEntry)) out_of_memory();
  void* grown = std::realloc(data_, count * sizeof(DatFileEntry));
  if (grown == nullptr) out_of_memory();
  data_ = static_cast<DatFileEntry*>(grown);
  capacity_ = count;
}

Directory::EntryArray GrowingEntries::release() && {
  Directory::EntryArray out(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return out;
}

}  // namespace brackwater_dat::detail
