/*
 * Asks Windows for error texts, file kinds, a CPU count, path existence and environment paths. The
 * functions share no state, and a failed system call yields a plain fallback value.
 */
#include "../system.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "../portal_path.hpp"
#include "brackwater_dat/file_io.hpp"
#include "wide.hpp"

namespace brackwater_dat::detail {

std::string os_message(int code) {
  wchar_t* buffer = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text and store its address in `buffer`, hence
  // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 in place,
  // since no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
  std::wstring_view text(buffer, length);
  // The system's texts end with a line break.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // Converted before LocalFree, because `text` only views the system's buffer.
  std::string out = utf8_of(text);
  ::LocalFree(buffer);
  return out;
}

}  // namespace brackwater_dat::detail

namespace brackwater_dat {

FileKind file_kind(const std::filesystem::path& path) {
  std::error_code error;
  // Follows symbolic links, so a link reports the kind of its target.
  const auto status = std::filesystem::status(path, error);
  if (error) return FileKind::Unknown;
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return FileKind::Regular;
    case std::filesystem::file_type::directory:
      return FileKind::Directory;
    case std::filesystem::file_type::fifo:
      return FileKind::NamedPipe;
    case std::filesystem::file_type::socket:
      return FileKind::Socket;
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
      return FileKind::Unknown;
    default:
      return FileKind::Other;
  }
}

}  // namespace brackwater_dat

namespace brackwater_dat::detail {

// The CPUs of the process's affinity mask (within its processor group).
unsigned usable_cpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    // Each round clears the lowest set bit, so the count is the number of set bits: 1011 goes to
    // 1010, 1000, 0 and gives 3.
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  // hardware_concurrency may return 0 when the count is not known; callers still get at least 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

bool path_exists(const std::filesystem::path& path) {
  // Access 0 asks for no right to read the contents, and BACKUP_SEMANTICS is what lets a directory
  // be opened too.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  return known;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  const std::string_view ascii(name);
  // Widens the name byte by byte, which is right only for ASCII names.
  return utils::detail::path_of_utf16(::_wgetenv(std::wstring(ascii.begin(), ascii.end()).c_str()));
}

}  // namespace brackwater_dat::detail
