/*
 * Creates output folders and writes files into them through Win32 calls. An OutputFolder here is
 * just a path: open and open_folder make sure that a folder stands there, and the other methods
 * join a name to that path at each call. Nothing stays open between calls, so moving or destroying
 * the object releases no handle. write builds a file under a partial name and moves it to its
 * final one once its bytes and time are set.
 */
#include <windows.h>

#include "brackwater_dat/output_folder.hpp"

namespace brackwater_dat::writer {

using brackwater_dat::IoError;

namespace {

IoError last_error() {
  return IoError::from_os(static_cast<int>(::GetLastError()));
}

std::expected<void, IoError> write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so a span goes out in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), ask, &written, nullptr)) {
      return std::unexpected(last_error());
    }
    // Advances by what was really written, which may be less than was asked for.
    bytes = bytes.subspan(written);
  }
  return {};
}

// Seconds since 1970 as a FILETIME: 100 ns steps since 1601.
FILETIME file_time(std::uint32_t seconds) {
  constexpr std::uint64_t kFrom1601 = 11644473600ull;
  // The 64-bit constant widens the sum before the multiplication. For 0 seconds this gives
  // 116444736000000000 ticks, split into 0xD53E8000 (low) and 0x019DB1DE (high).
  const std::uint64_t ticks = (seconds + kFrom1601) * 10000000ull;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

std::expected<OutputFolder, IoError> OutputFolder::open(const std::filesystem::path& path) {
  std::error_code made;
  std::filesystem::create_directories(path, made);
  // The result of create_directories is not looked at: the attributes decide, so a folder that
  // already existed passes too.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(IoError::from_os(ERROR_DIRECTORY));
  }
  return OutputFolder(path);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : path_(std::move(other.path_)) {}

OutputFolder::~OutputFolder() = default;

std::expected<OutputFolder, IoError> OutputFolder::open_folder(const std::string& name,
                                                               bool replace_link) const {
  const std::filesystem::path path = path_ / name;
  // At most two passes: the first may remove a link, the second makes the folder in its place. A
  // link found again on the second pass is an error.
  for (bool replaced = false;; replaced = true) {
    // A file or link of that name also gives ERROR_ALREADY_EXISTS, so the attributes below tell
    // what is there.
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(last_error());
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link to a folder carries the directory attribute as well, so that attribute alone does not
    // prove a real folder.
    if (!link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OutputFolder(path);
    if (!link || !replace_link || replaced) {
      return std::unexpected(
          IoError::from_os(kFolderTaken, link ? "is a link" : "is not a folder"));
    }
    // A link to a folder is removed as a folder; the folder it names stays.
    if (!::RemoveDirectoryW(path.c_str()) && !::DeleteFileW(path.c_str())) {
      return std::unexpected(last_error());
    }
  }
}

// Gives the reason why a name cannot serve as a folder. Both a free name and a real folder yield
// nullopt.
std::optional<std::string> OutputFolder::taken(const std::string& name) const {
  const DWORD attributes = ::GetFileAttributesW((path_ / name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a link";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "is not a folder";
  return std::nullopt;
}

bool OutputFolder::empty() const {
  std::error_code failed;
  // A folder that cannot be read counts as not empty.
  return std::filesystem::is_empty(path_, failed) && !failed;
}

// The attributes of the name itself: a reparse point is not resolved.
bool OutputFolder::contains(const std::string& name) const {
  return ::GetFileAttributesW((path_ / name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The bytes go to ".NAME.partial" first (CREATE_NEW fails on any existing
// name, a link included; OPEN_REPARSE_POINT keeps the call from resolving
// one), which only a complete file leaves, by a move. Without
// MOVEFILE_REPLACE_EXISTING the move fails when the name exists.
std::expected<void, IoError> OutputFolder::write(const std::string& name,
                                                 std::span<const std::uint8_t> bytes,
                                                 bool replacing, Time time) const {
  const std::filesystem::path partial = path_ / partial_name(name);
  ::DeleteFileW(partial.c_str());  // left by a run that was killed
  const HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  auto written = write_all(file, bytes);
  // The time is set after the last write, which would otherwise stamp the file anew. The creation
  // time is left alone.
  if (written && time) {
    const FILETIME stamp = file_time(*time);
    if (!::SetFileTime(file, nullptr, &stamp, &stamp)) written = std::unexpected(last_error());
  }
  // The file was opened with no sharing, so the handle must be closed before the move can succeed.
  // A close error counts only if nothing failed earlier.
  if (!::CloseHandle(file) && written) written = std::unexpected(last_error());
  if (written) {
    if (::MoveFileExW(partial.c_str(), (path_ / name).c_str(),
                      replacing ? MOVEFILE_REPLACE_EXISTING : 0)) {
      return {};
    }
    // Fetched before the delete below, which can set an error code of its own.
    written = std::unexpected(last_error());
  }
  ::DeleteFileW(partial.c_str());
  return written;
}

}  // namespace brackwater_dat::writer
