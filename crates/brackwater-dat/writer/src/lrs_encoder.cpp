/*
 * Walks the input once, emitting at each place a literal byte or a back-reference to an earlier
 * run. Candidates come from chains keyed by a hash of three bytes: `head` has the latest place for
 * a hash, and `previous` leads from a place to the one before it. A place enters its chain only
 * after its item is written, so it cannot match itself.
 */
#include "brackwater_dat/lrs_encoder.hpp"

#include <algorithm>

namespace brackwater_dat::writer {
namespace {

constexpr std::size_t kWindow = 4095;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 17;
constexpr int kMaxChain = 48;
constexpr std::size_t kHashBits = 15;

std::size_t hash3(const std::uint8_t* p) {
  const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  // The product wraps at 32 bits and the shift keeps its top 15, so the result fits `head`.
  // Different bytes may share a hash; the byte comparison in the search tells them apart.
  return (v * 2654435761u) >> (32 - kHashBits);
}

class ItemWriter {
 public:
  explicit ItemWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void literal(std::uint8_t byte) {
    start_item(false);
    out_.push_back(byte);
  }
  void reference(std::size_t offset, std::size_t length) {
    start_item(true);
    out_.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    // The offset's high four bits share a byte with length - 2: offset 300 (0x12C) and length 10
    // give 2C 18.
    out_.push_back(static_cast<std::uint8_t>((offset >> 8) << 4 | (length - 2)));
  }

 private:
  void start_item(bool is_reference) {
    if (slot_ == 0) {
      // Kept as an index because `out_` may move as it grows.
      flag_at_ = out_.size();
      out_.push_back(0);
    }
    if (is_reference) out_[flag_at_] |= static_cast<std::uint8_t>(0x80 >> slot_);
    slot_ = (slot_ + 1) % 8;
  }

  std::vector<std::uint8_t>& out_;
  std::size_t flag_at_ = 0;
  unsigned slot_ = 0;
};

}  // namespace

std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  // Room for the worst case, all literals: one flag byte for each eight, rounded up.
  out.reserve(4 + data.size() + data.size() / 8 + 1);
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(data.size() >> shift));  // the declared size
  }
  ItemWriter items(out);

  std::vector<std::int64_t> head(std::size_t{1} << kHashBits, -1);
  std::vector<std::int64_t> previous(data.size(), -1);
  auto insert = [&](std::size_t at) {
    if (at + kMinMatch > data.size()) return;
    const std::size_t h = hash3(&data[at]);
    previous[at] = head[h];
    head[h] = static_cast<std::int64_t>(at);
  };

  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best_length = 0;
    std::size_t best_offset = 0;
    if (i + kMinMatch <= data.size()) {
      const std::size_t limit = std::min(kMaxMatch, data.size() - i);
      std::int64_t candidate = head[hash3(&data[i])];
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        const auto from = static_cast<std::size_t>(candidate);
        // Places further down the chain are older still, so none of them can be in the window.
        if (i - from > kWindow) break;
        // A run may reach past `i` into itself: in "aaaaa" the item at 1 has offset 1 and length
        // 4.
        std::size_t length = 0;
        while (length < limit && data[from + length] == data[i + length]) ++length;
        if (length > best_length) {
          best_length = length;
          best_offset = i - from;
          if (length == limit) break;
        }
        candidate = previous[from];
      }
    }
    if (best_length >= kMinMatch) {
      items.reference(best_offset, best_length);
      // Every place the reference covers is entered, so later matches can start inside it.
      for (std::size_t k = 0; k < best_length; ++k) insert(i + k);
      i += best_length;
    } else {
      items.literal(data[i]);
      insert(i);
      ++i;
    }
  }
  return out;
}

}  // namespace brackwater_dat::writer
