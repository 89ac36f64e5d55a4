#pragma once
// Every fast road to a verdict held to the reference judge on one archive:
// the check on one to eight threads and the handle's strict reads after it,
// the map made first on 1, 3 and 8 threads and the pass given it, the pass
// with the handle's own map, a check of chosen ids, and the judge and the
// strict reads of a fresh handle. Shared by the property test and the fuzz
// target.

#include <cstddef>
#include <map>
#include <string>

#include "brackwater_dat/judge.hpp"
#include "testkit/bytes.hpp"

namespace testkit {

/// What the archives tried held, so that a run shows what it tried.
struct Tried {
  std::size_t opened = 0;
  std::size_t with_damage = 0;
  std::map<brackwater_dat::Damage, std::size_t> levels;
};

/// What any road finds otherwise than the reference judge on the archive
/// `image`, as lines of text naming the road; empty when they all agree, or
/// when the archive does not open (its directory is not what this tries).
std::string differences_from_reference(const Bytes& image, Tried& tried);

}  // namespace testkit
