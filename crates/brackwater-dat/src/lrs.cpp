#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/utils.hpp"
#include "lrs.hpp"

namespace brackwater_dat::utils {
namespace {

// Where decoding stands between two runs of `decode_groups`.
struct Decoder {
  std::uint64_t i = 0;  // read position in the payload
  std::uint64_t n = 0;  // bytes written
  unsigned mask = 0;
  unsigned flags = 0;
  bool done = false;
};

constexpr std::uint64_t kSlack = 16;             // lets a copy move 16 bytes at once
constexpr std::uint64_t kLongestGroup = 8 * 17;  // a flag byte's eight items at most
// Payload bytes a group may touch on the fast path: its flag byte, at most 16
// bytes of items, and an 8-byte literal copy starting at its last item.
constexpr std::uint64_t kFastGroupInput = 1 + 16 + 8;
// The output buffer starts at no more than 1 MiB and doubles as output
// arrives, so a stream that claims much and stops early costs little.
constexpr std::uint64_t kFirstRoom = std::uint64_t{1} << 20;

// Each payload byte yields at most 17/2 output bytes (a two-byte reference of
// up to 17), so this bounds the output whatever size the stream declares.
std::uint64_t output_limit(std::uint64_t declared, std::uint64_t payload_size) {
  return std::min(declared, (payload_size * 17 + 1) / 2);
}

std::uint64_t grown_room(std::uint64_t room, std::uint64_t limit, const Decoder& state) {
  return std::min(limit, std::max(room * 2, state.n + kLongestGroup));
}

// Decodes into `base` until the stream ends or `limit` bytes are out (done), or,
// when `kMayRunOut`, until the next group might not fit in `room` bytes (not
// done; the caller grows the buffer and calls again). `base` holds `room` +
// kSlack bytes, and `room` is at least `limit` unless `kMayRunOut`. Without
// `kWrite` it only counts: how long the output is depends on the stream's
// structure alone, never on the bytes written, and `base` is not touched.
// Where a group's references lie, for each flag byte: the place of each
// reference's first byte, counted from the flag byte, and the payload bytes
// the group's items take. Lets the count take a whole group at once.
struct GroupShape {
  std::uint8_t references = 0;
  std::uint8_t input = 0;
  std::uint8_t first_byte[8] = {};
};

constexpr auto kGroupShapes = [] {
  std::array<GroupShape, 256> shapes{};
  for (unsigned flags = 0; flags < 256; ++flags) {
    GroupShape& shape = shapes[flags];
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
      if ((flags & mask) != 0) {
        shape.first_byte[shape.references++] = static_cast<std::uint8_t>(shape.input + 1);
        shape.input += 2;
      } else {
        shape.input += 1;
      }
    }
  }
  return shapes;
}();

template <bool kMayRunOut, bool kWrite = true>
void decode_groups(const std::uint8_t* payload, std::uint64_t payload_size, std::uint8_t* base,
                   std::uint64_t limit, std::uint64_t room, Decoder& state) {
  std::uint64_t i = state.i;
  std::uint64_t n = state.n;
  unsigned mask = state.mask;
  unsigned flags = state.flags;
  for (;;) {
    if (mask == 0) {
      if (kMayRunOut && n + kLongestGroup > room) return void(state = {i, n, mask, flags, false});
      // A whole group that cannot meet the end of the payload or of the
      // output needs no bounds checks of its own: literals go out a run at a
      // time, references 16 bytes at a time.
      if (kWrite && i + kFastGroupInput <= payload_size && n + kLongestGroup <= limit) {
        flags = payload[i++];
        unsigned left = 8;               // items of the group still to decode
        unsigned pending = flags << 24;  // their flags, the next one topmost
        while (left > 0) {
          // A bit just below the group's last item stops the count there.
          const auto literals =
              static_cast<unsigned>(std::countl_zero(pending | (0x80000000u >> left)));
          if (literals > 0) {
            std::memcpy(base + n, payload + i, 8);
            n += literals;
            i += literals;
            pending <<= literals;
            left -= literals;
            continue;
          }
          const unsigned b0 = payload[i];
          const unsigned b1 = payload[i + 1];
          const std::uint64_t offset = b0 | (b1 & 0xF0u) << 4;
          const std::uint64_t length = (b1 & 0x0Fu) + 2;
          if (offset == 0 || n == 0) break;  // the stream ends here: the checked path says so
          i += 2;
          if (offset <= n && offset >= 8) {
            // Each 8 bytes come from wholly before them; a 17th after.
            std::memcpy(base + n, base + n - offset, 8);
            std::memcpy(base + n + 8, base + n + 8 - offset, 8);
            base[n + 16] = base[n + 16 - offset];
            n += length;
          } else {
            for (std::uint64_t k = 0; k < length; ++k, ++n) base[n] = base[n - std::min(n, offset)];
          }
          pending <<= 1;
          --left;
        }
        if (left == 0) {
          mask = 0;
          if (n >= limit || i >= payload_size) break;  // the group's last item may end it
          continue;
        }
        mask = 0x80u >> (8 - left);  // back on the checked path at the item that ends it
        continue;
      }
      // Counting, a whole group that cannot meet the end of the payload or
      // of the output is its literals and its references' lengths, unless a
      // reference ends the stream (the checked path then says where).
      if (!kWrite && n != 0 && i + kFastGroupInput <= payload_size && n + kLongestGroup <= limit) {
        const GroupShape& shape = kGroupShapes[payload[i]];
        const std::uint8_t* items = payload + i;
        unsigned lengths = 0;
        bool ends = false;
        for (unsigned r = 0; r < shape.references; ++r) {
          const unsigned b0 = items[shape.first_byte[r]];
          const unsigned b1 = items[shape.first_byte[r] + 1];
          lengths += b1 & 0x0Fu;
          ends |= (b0 | (b1 & 0xF0u)) == 0;
        }
        if (!ends) {
          i += 1 + shape.input;
          n += 8 + shape.references + lengths;  // each reference is 2 + its low nibble
          if (n >= limit || i >= payload_size) break;
          continue;
        }
      }
      flags = payload[i++];
      mask = 0x80;
      // A flag byte of 0 is eight literals: one copy when they are all there.
      if (flags == 0 && i + 8 <= payload_size && n + 8 <= limit) {
        if constexpr (kWrite) std::memcpy(base + n, payload + i, 8);
        n += 8;
        i += 8;
        mask = 0;
        if (n >= limit || i >= payload_size) break;
        continue;
      }
    }
    if ((flags & mask) != 0) {
      if (i + 1 >= payload_size) return void(state = {i, n, mask, flags, true});
      const unsigned b0 = payload[i];
      const unsigned b1 = payload[i + 1];
      const std::uint64_t offset = b0 | (b1 & 0xF0u) << 4;
      const std::uint64_t length = (b1 & 0x0Fu) + 2;
      if (offset == 0 || n == 0) return void(state = {i, n, mask, flags, true});
      i += 2;
      const std::uint64_t count = std::min(length, limit - n);
      if constexpr (!kWrite) {
        n += count;
      } else if (offset <= n && offset >= 16) {
        // The source lies wholly before the destination; a 17th byte comes
        // from inside the 16 just written.
        std::memcpy(base + n, base + n - offset, 16);
        if (count > 16) base[n + 16] = base[n + 16 - offset];
        n += count;
      } else {
        // Overlapping its own output, or reaching back past the first byte
        // (which reads from position 0): one byte at a time, as appended.
        for (std::uint64_t k = 0; k < count; ++k, ++n) base[n] = base[n - std::min(n, offset)];
      }
      if (n >= limit) break;
    } else {
      if (i >= payload_size) break;
      if constexpr (kWrite) base[n] = payload[i];
      ++n;
      ++i;
      if (n >= limit) break;
    }
    mask >>= 1;
    if (i >= payload_size) break;
  }
  state = {i, n, mask, flags, true};
}

}  // namespace

std::optional<std::uint32_t> lrs_declared_size(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  return load_u32_le(data.data());
}

std::uint64_t lrs_expanded_size(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return data.size();
  const std::uint64_t declared = load_u32_le(data.data());
  const std::uint64_t payload_size = data.size() - 4;
  if (declared == 0 || payload_size == 0) return 0;
  const std::uint64_t limit = output_limit(declared, payload_size);
  Decoder state;
  decode_groups<false, false>(data.data() + 4, payload_size, nullptr, limit, limit, state);
  return state.n;
}

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return {data.begin(), data.end()};
  const std::uint64_t declared = load_u32_le(data.data());
  if (declared == 0) return {};
  const std::uint8_t* payload = data.data() + 4;
  const std::uint64_t payload_size = data.size() - 4;
  if (payload_size == 0) return {};

  const std::uint64_t limit = output_limit(declared, payload_size);
  // What lands in the slack past a copy's end is overwritten later or cut off
  // at the end.
  std::uint64_t room = std::min(limit, kFirstRoom);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(room + kSlack));
  Decoder state;
  for (;;) {
    if (room >= limit) {
      decode_groups<false>(payload, payload_size, out.data(), limit, room, state);
    } else {
      decode_groups<true>(payload, payload_size, out.data(), limit, room, state);
    }
    if (state.done) break;
    room = grown_room(room, limit, state);
    out.reserve(static_cast<std::size_t>(room + kSlack));  // exactly, not more
    out.resize(static_cast<std::size_t>(room + kSlack));
  }
  out.resize(static_cast<std::size_t>(state.n));
  return out;
}

}  // namespace brackwater_dat::utils

namespace brackwater_dat::detail {

void expand_lrs_in_place(std::vector<std::uint8_t>& buffer) {
  using utils::Decoder;
  const std::uint64_t stored = buffer.size();
  if (stored < 4) return;  // comes back as it is
  const std::uint64_t declared = load_u32_le(buffer.data());
  const std::uint64_t payload_size = stored - 4;
  if (declared == 0 || payload_size == 0) return buffer.clear();
  const std::uint64_t limit = utils::output_limit(declared, payload_size);

  // [output: room + slack][the stream]; the stream moves up when room grows.
  std::uint64_t room = std::min(limit, utils::kFirstRoom);
  std::uint64_t at = 0;  // where the stream lies
  auto make_room = [&](std::uint64_t new_room) {
    buffer.resize(static_cast<std::size_t>(new_room + utils::kSlack + stored));
    std::memmove(buffer.data() + new_room + utils::kSlack, buffer.data() + at,
                 static_cast<std::size_t>(stored));
    at = new_room + utils::kSlack;
    room = new_room;
  };
  make_room(room);
  Decoder state;
  for (;;) {
    const std::uint8_t* payload = buffer.data() + at + 4;
    if (room >= limit) {
      utils::decode_groups<false>(payload, payload_size, buffer.data(), limit, room, state);
    } else {
      utils::decode_groups<true>(payload, payload_size, buffer.data(), limit, room, state);
    }
    if (state.done) break;
    make_room(utils::grown_room(room, limit, state));
  }
  buffer.resize(static_cast<std::size_t>(state.n));
}

}  // namespace brackwater_dat::detail

namespace brackwater_dat::detail {

// The checked path of `decode_groups` counting only, one byte at a time: a
// stream ends where a reference's two bytes or a literal are missing, where a
// reference has offset 0 or comes first, or where `limit_` bytes are out.
void LrsSizeCounter::feed(std::span<const std::uint8_t> piece) {
  std::size_t j = 0;
  while (head_got_ < 4 && j < piece.size()) head_[head_got_++] = piece[j++];
  if (head_got_ < 4 || done_) return;
  if (limit_ == 0) {
    const std::uint64_t declared = load_u32_le(head_);
    const std::uint64_t payload = stored_ - 4;
    if (declared == 0 || payload == 0) {
      done_ = true;
      return;
    }
    limit_ = utils::output_limit(declared, payload);
  }
  while (j < piece.size() && !done_) {
    if (half_ >= 0) {
      reference(static_cast<unsigned>(half_), piece[j++]);
      half_ = -1;
      continue;
    }
    if (mask_ == 0) {
      flags_ = piece[j++];
      mask_ = 0x80;
      continue;
    }
    if ((flags_ & mask_) != 0) {
      if (j + 1 < piece.size()) {
        reference(piece[j], piece[j + 1]);
        j += 2;
      } else {
        half_ = piece[j++];
      }
      continue;
    }
    // A run of literals: as many as the flags and the piece allow.
    while (mask_ != 0 && (flags_ & mask_) == 0 && j < piece.size()) {
      ++j;
      mask_ >>= 1;
      if (++n_ >= limit_) {
        done_ = true;
        break;
      }
    }
  }
}

void LrsSizeCounter::reference(unsigned b0, unsigned b1) {
  const std::uint64_t offset = b0 | (b1 & 0xF0u) << 4;
  const std::uint64_t length = (b1 & 0x0Fu) + 2;
  if (offset == 0 || n_ == 0) {
    done_ = true;
    return;
  }
  n_ += std::min(length, limit_ - n_);
  if (n_ >= limit_) done_ = true;
  mask_ >>= 1;
}

std::optional<std::uint32_t> LrsSizeCounter::declared() const {
  if (head_got_ < 4) return std::nullopt;
  return load_u32_le(head_);
}

}  // namespace brackwater_dat::detail
