#pragma once
// The declarative little-endian record reader. A record is described once, as
// a constant list of (field name, member pointer) pairs (record_layout.hpp);
// `read_record` reads any such record field by field from a byte source. A failed field gets the
// frame "While parsing field '<name>' in <Record>" and the source goes back to
// where the record began.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_io.hpp"
#include "brackwater_dat/record_layout.hpp"
#include "retry.hpp"

namespace brackwater_dat::detail {

/// A byte source the record reader can read from.
template <class S>
concept ByteSource = requires(S& source, std::span<std::uint8_t> into, std::uint64_t position) {
  { source.stream_position() } -> std::same_as<std::expected<std::uint64_t, IoError>>;
  { source.seek(position) } -> std::same_as<std::expected<void, IoError>>;
  { source.read_some(into) } -> std::same_as<std::expected<std::size_t, IoError>>;
};

/// The sequential side of an open file: its current position.
class FileSource {
 public:
  explicit FileSource(FileIo& file) : file_(file) {}

  std::expected<std::uint64_t, IoError> stream_position() {
    const auto at = file_.tell();
    if (!at) return std::unexpected(IoError::from_os(at.error()));
    return *at;
  }
  std::expected<void, IoError> seek(std::uint64_t position) {
    if (auto ok = file_.seek(position); !ok) return std::unexpected(IoError::from_os(ok.error()));
    return {};
  }
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> into) {
    const auto got = retry_on_eintr([&] { return file_.read(into); });
    if (!got) return std::unexpected(IoError::from_os(got.error()));
    return *got;
  }

 private:
  FileIo& file_;
};

/// A byte cursor as a source.
class CursorSource {
 public:
  explicit CursorSource(ByteCursor& cursor) : cursor_(cursor) {}

  std::expected<std::uint64_t, IoError> stream_position() { return cursor_.position(); }
  std::expected<void, IoError> seek(std::uint64_t position) {
    cursor_.set_position(position);
    return {};
  }
  /// The next `count` bytes, moving past them, or null when fewer remain.
  const std::uint8_t* take_contiguous(std::size_t count) {
    if (cursor_.remaining() < count) return nullptr;
    const std::uint8_t* at = cursor_.buffer().data() + cursor_.position();
    cursor_.set_position(cursor_.position() + count);
    return at;
  }

  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> into) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), cursor_.remaining()));
    if (count == 0) return 0;
    const auto bytes = cursor_.read_bytes(count);
    std::copy(bytes->begin(), bytes->end(), into.begin());
    return count;
  }

 private:
  ByteCursor& cursor_;
};

/// Fills `into` completely, or fails with the source's error, or with
/// `IoError::unexpected_eof()` at the end of the data.
template <ByteSource Source>
std::expected<void, IoError> read_exact(Source& source, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    const auto got = source.read_some(into);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(IoError::unexpected_eof());
    into = into.subspan(*got);
  }
  return {};
}

/// How one field type is read. A little-endian u32 fails at the end of the data
/// with the I/O error "failed to fill whole buffer"; a fixed byte array with the
/// reader's own "not enough bytes in reader".
template <class T>
struct FieldCodec;

template <>
struct FieldCodec<std::uint32_t> {
  static std::uint32_t decode(const std::uint8_t* b) { return load_u32_le(b); }
  template <ByteSource Source>
  static std::expected<std::uint32_t, ReaderError> read(Source& source) {
    std::array<std::uint8_t, 4> b{};
    if (auto ok = read_exact(source, b); !ok) return std::unexpected(ReaderError(ok.error()));
    return load_u32_le(b.data());
  }
};

template <std::size_t N>
struct FieldCodec<std::array<std::uint8_t, N>> {
  static std::array<std::uint8_t, N> decode(const std::uint8_t* b) {
    std::array<std::uint8_t, N> value;
    std::copy_n(b, N, value.begin());
    return value;
  }
  template <ByteSource Source>
  static std::expected<std::array<std::uint8_t, N>, ReaderError> read(Source& source) {
    std::array<std::uint8_t, N> value{};
    std::span<std::uint8_t> rest(value);
    while (!rest.empty()) {
      const auto got = source.read_some(rest);
      if (!got) return std::unexpected(ReaderError(got.error()));
      if (*got == 0) return std::unexpected(ReaderError(std::string("not enough bytes in reader")));
      rest = rest.subspan(*got);
    }
    return value;
  }
};

/// Decodes a record from `bytes`, which must hold `record_size(layout)` bytes.
template <class Record, class... Fields>
Record decode_record(const std::uint8_t* bytes, const RecordLayout<Record, Fields...>& layout) {
  Record record{};
  auto decode_one = [&](const auto& field) {
    using T = std::remove_cvref_t<decltype(record.*(field.member))>;
    record.*(field.member) = FieldCodec<T>::decode(bytes);
    bytes += field_width<T>;
  };
  std::apply([&](const auto&... fields) { (decode_one(fields), ...); }, layout.fields);
  return record;
}

/// Reads the record from the source's current position. On failure the error
/// carries one frame naming the failed field and the source is back at the
/// record's start; if that seek fails too, the seek failure is returned with the
/// field's failure attached as its cause.
template <class Record, ByteSource Source, class... Fields>
std::expected<Record, ReaderError> read_record(Source& source,
                                               const RecordLayout<Record, Fields...>& layout) {
  // When the whole record lies in memory, its bounds are checked once and the
  // fields decoded straight from the bytes.
  if constexpr (requires { source.take_contiguous(record_size(layout)); }) {
    if (const std::uint8_t* at = source.take_contiguous(record_size(layout))) {
      return decode_record(at, layout);
    }
  }

  Record record{};
  const auto start = source.stream_position();
  if (!start) return std::unexpected(ReaderError(start.error()));

  std::optional<ReaderError> failure;
  auto read_one = [&](const auto& field) {
    if (failure) return;
    using T = std::remove_cvref_t<decltype(record.*(field.member))>;
    auto value = FieldCodec<T>::read(source);
    if (value) {
      record.*(field.member) = *value;
      return;
    }
    failure = std::move(value.error());
    failure->with_frame(
        "While parsing field '" + std::string(field.name) + "' in " + std::string(layout.name),
        field.where);
  };
  std::apply([&](const auto&... fields) { (read_one(fields), ...); }, layout.fields);

  if (!failure) return record;
  if (auto back = source.seek(*start); !back) {
    ReaderError seek_failure(back.error());
    seek_failure.with_cause(std::move(*failure));
    return std::unexpected(std::move(seek_failure));
  }
  return std::unexpected(std::move(*failure));
}

}  // namespace brackwater_dat::detail
