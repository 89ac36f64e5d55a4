#include "../system.hpp"

#include <sys/stat.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#if !defined(__wasi__)
#include <thread>
#endif

#include "../portal_path.hpp"
#include "brackwater_dat/file_io.hpp"

namespace brackwater_dat::detail {

std::string os_message(int code) {
  char buffer[256];
#if defined(__wasi__)
  // WASI's strerror_r is the XSI one: it fills `buffer`.
  if (::strerror_r(code, buffer, sizeof buffer) != 0) return "error " + std::to_string(code);
  return buffer;
#else
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
#endif
}

namespace {

#if defined(__linux__)
// The quota of a cgroup v2 (`cpu.max`: "max 100000" or "200000 100000") or
// v1 (`cpu.cfs_quota_us`, -1 for none, and `cpu.cfs_period_us`), in CPUs
// rounded up; nothing where none is set or none can be read.
std::optional<unsigned> cgroup_cpus() {
  const auto cpus = [](double quota, double period) -> std::optional<unsigned> {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<unsigned>(std::max(1.0, std::ceil(quota / period)));
  };
  if (std::ifstream max("/sys/fs/cgroup/cpu.max"); max) {
    std::string quota;
    double period = 0;
    if (max >> quota >> period && quota != "max") {
      char* end = nullptr;
      const double value = std::strtod(quota.c_str(), &end);
      if (end != quota.c_str()) return cpus(value, period);
    }
    return std::nullopt;
  }
  std::ifstream quota_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
  std::ifstream period_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  double quota = 0;
  double period = 0;
  if (quota_file >> quota && period_file >> period) return cpus(quota, period);
  return std::nullopt;
}
#endif

}  // namespace

unsigned usable_cpus() {
#if defined(__wasi__)
  return 1;  // a module of one thread
#else
  unsigned count = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    count = static_cast<unsigned>(CPU_COUNT(&set));
  }
  if (const auto quota = cgroup_cpus()) count = std::min(count, *quota);
#endif
  return count;
#endif
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace brackwater_dat::detail

namespace brackwater_dat {

FileKind file_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileKind::Unknown;
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISFIFO(info.st_mode)) return FileKind::NamedPipe;
  if (S_ISSOCK(info.st_mode)) return FileKind::Socket;
  return FileKind::Other;
}

}  // namespace brackwater_dat

namespace brackwater_dat::detail {

std::optional<std::filesystem::path> environment_path(const char* name) {
  return utils::detail::path_of_utf8(std::getenv(name));
}

}  // namespace brackwater_dat::detail
