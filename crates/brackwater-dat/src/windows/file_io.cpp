#include "brackwater_dat/file_io.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "brackwater_dat/error.hpp"
#include "../mapped_file.hpp"
#include "../positional_file.hpp"

namespace brackwater_dat {
namespace {

int last_error() {
  return static_cast<int>(::GetLastError());
}

class WindowsFile final : public detail::PositionalFile {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;
  ~WindowsFile() override { ::CloseHandle(handle_); }

  // ReadFile with the offset in an OVERLAPPED: each call names its own
  // position, so calls from many threads do not disturb one another.
  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const auto ask = static_cast<DWORD>(
        std::min<std::size_t>(into.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD got = 0;
    if (!::ReadFile(handle_, into.data(), ask, &got, &at)) {
      const int error = last_error();
      if (error == ERROR_HANDLE_EOF) return 0;
      return std::unexpected(error);
    }
    return got;
  }

  std::expected<std::uint64_t, int> length() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

 private:
  HANDLE handle_;
};

// Maps the `length` bytes of the open file `handle` read-only; when that
// cannot be done (an empty file, no address space left), `file` reads on
// with ReadFile.
std::unique_ptr<FileIo> map_or_keep(std::unique_ptr<FileIo> file, HANDLE handle,
                                    std::uint64_t length) {
  if (length == 0 || length > SIZE_MAX) return file;
  const HANDLE mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return file;
  const void* bytes = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ::CloseHandle(mapping);  // the view keeps the mapping alive
  if (bytes == nullptr) return file;
  return detail::mapped_file(
      std::move(file), static_cast<const std::uint8_t*>(bytes), length,
      [](const std::uint8_t* mapped, std::uint64_t) { ::UnmapViewOfFile(mapped); });
}

}  // namespace

// Read access, sharing read, write and delete, so that the game client can
// keep the archive open (and update it) while it is read here. The handle is
// not inherited by child processes.
std::expected<std::unique_ptr<FileIo>, IoError> open_read_only(const std::filesystem::path& path,
                                                               OpenOptions options) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::from_os(last_error()));
  auto file = std::make_unique<WindowsFile>(handle);
  // Reading a pipe could wait for ever for a writer.
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_PIPE) {
    return std::unexpected(
        IoError::from_os(os_error::not_a_file, std::string(*not_a_file(FileKind::NamedPipe))));
  }
  if (options.mapped && type == FILE_TYPE_DISK) {
    const auto length = file->length();
    if (length) return map_or_keep(std::move(file), handle, *length);
  }
  return file;
}

}  // namespace brackwater_dat
