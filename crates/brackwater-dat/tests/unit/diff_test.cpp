// The comparison of two versions held to the slow way of making it: every id
// of either side in id order on one thread, each side read by a judge of its
// own as its archive judges. Pairs of archives of every chain shape
// (testkit/chain_archive.hpp): one with a few bytes changed anywhere past
// its header, a byte copy, one with blocks added at its end, and another
// archive altogether; compared on 1, 3 and 8 threads, strictly and
// leniently, by archives fresh and by archives whose block map was made
// before. And the digest each side's reading takes of the stored bytes.

#include <map>
#include <sstream>

#include "../../diff/src/byte_digest.hpp"
#include "brackwater_dat/diff.hpp"
#include "helpers.hpp"
#include "testkit/chain_archive.hpp"

namespace {

using brackwater_dat::Archive;
using brackwater_dat::DatFileEntry;
using brackwater_dat::DatFileType;
using brackwater_dat::Judge;
using brackwater_dat::PassGives;
namespace diff = brackwater_dat::diff;

std::optional<Archive> open_image(const testkit::Bytes& image) {
  auto database = brackwater_dat::DatDatabase::open(testkit::memory_file(image));
  if (!database) return std::nullopt;
  return Archive(std::move(*database));
}

struct SideRead {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> damage;
};

SideRead read_side(Judge& judge, const DatFileEntry& entry, PassGives gives) {
  const brackwater_dat::PassEntry& e = judge.read(entry, gives, /*lenient=*/true);
  return {std::vector<std::uint8_t>(e.bytes.begin(), e.bytes.end()),
          e.verdict.sound() ? std::nullopt : std::optional<std::string>(e.verdict.reason.str())};
}

// The comparison the slow way (a DID mapper record's key changes left out:
// they are worked out from the same records either way).
diff::Result reference_diff(const Archive& old_side, const Archive& new_side, bool lenient) {
  Judge old_judge(old_side.database(), old_side.rule());
  Judge new_judge(new_side.database(), new_side.rule());
  std::map<std::uint32_t, std::pair<const DatFileEntry*, const DatFileEntry*>> ids;
  for (const DatFileEntry& entry : old_side.directory()) ids[entry.id].first = &entry;
  for (const DatFileEntry& entry : new_side.directory()) ids[entry.id].second = &entry;
  diff::Result out{.compared = ids.size()};
  for (const auto& [id, sides] : ids) {
    const auto [a, b] = sides;
    diff::EntryDiff one;
    one.id = id;
    if (a == nullptr || b == nullptr) {
      const bool removed = b == nullptr;
      const Archive& side = removed ? old_side : new_side;
      one.type = std::string(DatFileType::from_id_in_dat(id, side.kind()).name());
      one.change = removed ? diff::Change::Removed : diff::Change::Added;
      (removed ? one.old_entry : one.new_entry) = removed ? *a : *b;
      if (!lenient) {
        (removed ? one.old_damage : one.new_damage) =
            read_side(removed ? old_judge : new_judge, removed ? *a : *b, PassGives::Verdict)
                .damage;
      }
      out.entries.push_back(std::move(one));
      continue;
    }
    one.type = std::string(DatFileType::from_id_in_dat(id, new_side.kind()).name());
    one.old_entry = *a;
    one.new_entry = *b;
    const SideRead x = read_side(old_judge, *a, PassGives::Stored);
    const SideRead y = read_side(new_judge, *b, PassGives::Stored);
    const bool same_stored = x.bytes == y.bytes && a->is_compressed() == b->is_compressed();
    std::vector<std::string> fields;
    if (a->timestamp != b->timestamp) fields.push_back("timestamp");
    if (a->version != b->version) fields.push_back("version");
    if (a->bit_flags != b->bit_flags) fields.push_back("bit_flags");
    if ((x.damage || y.damage) && !lenient) {
      one.change = diff::Change::Damaged;
      one.old_damage = x.damage;
      one.new_damage = y.damage;
      const bool alike = same_stored && fields.empty() && a->size == b->size && x.damage == y.damage;
      (alike ? out.damaged_unchanged : out.entries).push_back(std::move(one));
      continue;
    }
    if (same_stored && fields.empty()) continue;
    if (!same_stored) {
      const SideRead u = read_side(old_judge, *a, PassGives::Expanded);
      const SideRead v = read_side(new_judge, *b, PassGives::Expanded);
      if (u.bytes != v.bytes) {
        one.change = diff::Change::Content;
        one.old_size = u.bytes.size();
        one.new_size = v.bytes.size();
        std::size_t at = 0;
        while (at < u.bytes.size() && at < v.bytes.size() && u.bytes[at] == v.bytes[at]) ++at;
        one.first_difference = at;
        out.entries.push_back(std::move(one));
        continue;
      }
      fields.push_back("stored");
    }
    one.change = diff::Change::Metadata;
    one.fields = std::move(fields);
    out.entries.push_back(std::move(one));
  }
  return out;
}

std::string text_of(const diff::Result& result) {
  std::ostringstream out;
  out << "compared " << result.compared << "\n";
  const auto line = [&](const diff::EntryDiff& e) {
    out << brackwater_dat::utils::hex8(e.id) << ' ' << e.type << ' ' << to_string(e.change)
        << (e.old_entry ? " old" : "") << (e.new_entry ? " new" : "");
    for (const std::string& field : e.fields) out << ' ' << field;
    if (e.old_size) out << " sizes " << *e.old_size << '/' << *e.new_size << " at " << *e.first_difference;
    if (e.old_damage) out << " old: " << *e.old_damage;
    if (e.new_damage) out << " new: " << *e.new_damage;
    out << '\n';
  };
  for (const auto& e : result.entries) line(e);
  out << "damaged alike:\n";
  for (const auto& e : result.damaged_unchanged) line(e);
  return out.str();
}

// The second version of `image` that `seed` names, by one of four ways.
testkit::Bytes second_version(const testkit::Bytes& image, std::uint64_t seed) {
  testkit::Choices choices(seed * 7919);
  testkit::Bytes out = image;
  switch (seed % 4) {
    case 0:  // a few bytes changed past the header's block
      for (std::uint32_t k = 0, n = 1 + choices.pick(4); k < n && out.size() > 1024; ++k) {
        out[1024 + choices.pick(static_cast<std::uint32_t>(out.size() - 1024))] ^=
            static_cast<std::uint8_t>(1 + choices.pick(255));
      }
      return out;
    case 1:  // a byte copy
      return out;
    case 2:  // blocks added at the end
      out.resize(out.size() + 256 * (1 + choices.pick(3)), 0x5A);
      return out;
    default: {  // another archive
      testkit::Choices other(seed + 100000);
      return testkit::make_chain_archive(other);
    }
  }
}

// The two versions `seed` names, where both open.
struct Versions {
  testkit::Bytes old_image, new_image;
};
std::optional<Versions> versions(std::uint64_t seed) {
  testkit::Choices choices(seed);
  Versions out;
  out.old_image = testkit::make_chain_archive(choices);
  out.new_image = second_version(out.old_image, seed);
  if (!open_image(out.old_image) || !open_image(out.new_image)) return std::nullopt;
  return out;
}

}  // namespace

TEST_CASE("a diff of two versions is the one the slow way makes, on any number of threads",
          "[diff]") {
  std::size_t pairs = 0, differing = 0, damaged = 0, failed = 0;
  for (std::uint64_t seed = 1; seed <= 600 && failed < 3; ++seed) {
    const auto pair = versions(seed);
    if (!pair) continue;
    const auto& [old_image, new_image] = *pair;
    auto old_side = open_image(old_image);
    auto new_side = open_image(new_image);
    ++pairs;
    for (const bool lenient : {false, true}) {
      const std::string wanted = text_of(reference_diff(*old_side, *new_side, lenient));
      if (!lenient && wanted.find(" changed") != std::string::npos) ++differing;
      if (!lenient && wanted.find("damaged") != wanted.rfind("damaged alike")) ++damaged;
      for (const unsigned jobs : {1u, 3u, 8u}) {
        for (const bool map_first : {false, true}) {
          auto a = open_image(old_image);
          auto b = open_image(new_image);
          if (map_first) {
            (void)a->blocks(jobs);
            (void)b->blocks(jobs);
          }
          const std::string found =
              text_of(diff::diff(*a, *b, {.lenient = lenient, .jobs = jobs}));
          if (found == wanted) continue;
          ++failed;
          FAIL_CHECK("seed " << seed << ", " << jobs << " jobs" << (lenient ? ", lenient" : "")
                             << (map_first ? ", map made first" : "") << "\nwanted:\n"
                             << wanted << "found:\n" << found);
        }
      }
    }
  }
  CHECK(failed == 0);
  // The pairs try what they are meant to: contents changed, and damage.
  INFO("pairs " << pairs << ", with changed contents " << differing << ", damaged " << damaged);
  CHECK(pairs > 400);
  CHECK(differing > 50);
  CHECK(damaged > 100);
}

// Run by ThreadSanitizer too (the whole table above is too slow for it).
TEST_CASE("a diff on threads is the diff on one thread", "[diff][concurrency]") {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const auto pair = versions(seed);
    if (!pair) continue;
    const auto& [old_image, new_image] = *pair;
    auto a = open_image(old_image);
    auto b = open_image(new_image);
    const std::string alone = text_of(diff::diff(*a, *b, {.jobs = 1}));
    for (const unsigned jobs : {2u, 4u, 9u}) {
      auto x = open_image(old_image);
      auto y = open_image(new_image);
      INFO("seed " << seed << ", " << jobs << " jobs");
      CHECK(text_of(diff::diff(*x, *y, {.jobs = jobs})) == alone);
    }
  }
}

TEST_CASE("a digest of stored bytes tells runs apart and keeps equal ones equal", "[diff]") {
  using brackwater_dat::diff::detail::DigestKey;
  std::mt19937 random(11);
  for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{0x9E3779B97F4A7C15}, ~std::uint64_t{0}}) {
    const DigestKey key(seed);
    for (std::size_t length = 0; length <= 40; ++length) {
      std::vector<std::uint8_t> bytes(length);
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      // Two words a step, and one at a time: the same polynomial.
      CHECK(key.of(bytes) == key.of_slowly(bytes));
      CHECK(key.of(bytes) == key.of(std::vector<std::uint8_t>(bytes)));
      for (std::size_t at = 0; at < length; ++at) {
        std::vector<std::uint8_t> changed = bytes;
        changed[at] ^= 0x80;
        CHECK_FALSE(key.of(changed) == key.of(bytes));
      }
      // Zeros added make another run: the length is part of the digest.
      std::vector<std::uint8_t> longer = bytes;
      longer.push_back(0);
      CHECK_FALSE(key.of(longer) == key.of(bytes));
    }
  }
  // Keys drawn afresh differ.
  const std::vector<std::uint8_t> some{1, 2, 3, 4, 5};
  CHECK_FALSE(DigestKey::random().of(some) == DigestKey::random().of(some));
}
