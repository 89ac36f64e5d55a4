// The floor of any extraction: making the same files afresh, their bytes in
// memory beforehand, on as many threads as extract uses, each file as extract
// makes it (written without a name and linked in once whole, O_TMPFILE and
// linkat; or, where the folder cannot have unnamed files, O_CREAT | O_EXCL).
// Prints the milliseconds the making took, reading the files left out.
//
//     make_files SOURCE_DIR OUT_DIR THREADS

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct File {
  std::string name;
  std::vector<char> bytes;
};

bool make(int folder, const File& file) {
  int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    fd = ::openat(folder, file.name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  }
  if (fd < 0) return false;
  bool ok =
      ::write(fd, file.bytes.data(), file.bytes.size()) == static_cast<ssize_t>(file.bytes.size());
  if (ok && unnamed) ok = ::linkat(fd, "", folder, file.name.c_str(), AT_EMPTY_PATH) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_files SOURCE_DIR OUT_DIR THREADS\n");
    return 2;
  }
  std::vector<File> files;
  for (const auto& item : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(item.path(), std::ios::binary);
    files.push_back({item.path().filename().string(),
                     {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
  }
  std::filesystem::create_directories(argv[2]);
  const int folder = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
  if (folder < 0) return 1;

  const auto start = std::chrono::steady_clock::now();
  std::vector<int> failed(threads, 0);
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const std::size_t first = files.size() * t / threads;
        const std::size_t last = files.size() * (t + 1) / threads;
        for (std::size_t i = first; i < last; ++i) failed[t] += make(folder, files[i]) ? 0 : 1;
      });
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::close(folder);
  for (const int f : failed) {
    if (f != 0) return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}
