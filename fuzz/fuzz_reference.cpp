// The input's bytes are choices (testkit/chain_archive.hpp): an archive of
// chains at random slots, spilled last blocks, shared, looping and cut
// chains, compressed and stored files. Every fast road to a verdict must find
// on it what the slow reference judge finds (testkit/fast_paths.hpp); any
// difference is printed and aborts.

#include <cstdio>
#include <cstdlib>

#include "testkit/chain_archive.hpp"
#include "testkit/fast_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::Choices choices({data, size});
  const testkit::Bytes image = testkit::make_chain_archive(choices);
  testkit::Tried tried;
  const std::string found = testkit::differences_from_reference(image, tried);
  if (!found.empty()) {
    std::fputs(found.c_str(), stderr);
    std::abort();
  }
  return 0;
}
