// Every fast road to a verdict held to the slow reference judge, on archives
// of every chain shape (testkit/chain_archive.hpp) made from fixed seeds: the
// check on one to eight threads, the map made first and the pass given it,
// the pass with the handle's own map, the judge on a fresh handle, and the
// handle's strict reads after a check. One archive that fails names its seed;
// `make_chain_archive(Choices(seed))` makes it again.

#include "helpers.hpp"
#include "testkit/chain_archive.hpp"
#include "testkit/fast_paths.hpp"

TEST_CASE("every road to a verdict agrees with the reference judge on archives of every chain shape",
          "[reference]") {
  std::size_t failed = 0;
  testkit::Tried tried;
  for (std::uint64_t seed = 1; seed <= 2000 && failed < 3; ++seed) {
    testkit::Choices choices(seed);
    const std::string found = differences_from_reference(testkit::make_chain_archive(choices), tried);
    if (found.empty()) continue;
    ++failed;
    FAIL_CHECK("seed " << seed << ":\n" << found);
  }
  CHECK(failed == 0);
  // Most archives open, about half are damaged, at every level.
  INFO("opened " << tried.opened << ", damaged " << tried.with_damage);
  CHECK(tried.opened > 1500);
  CHECK(tried.with_damage > 500);
  CHECK(tried.levels[brackwater_dat::Damage::Blocks] > 100);
  CHECK(tried.levels[brackwater_dat::Damage::Bytes] > 100);
  CHECK(tried.levels[brackwater_dat::Damage::Record] > 20);
}
