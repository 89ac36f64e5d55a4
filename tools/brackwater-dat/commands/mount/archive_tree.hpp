#pragma once
// The archive as a read-only tree of folders and files, without FUSE: one
// folder per file type present (named as --type names it), one file per entry
// named by its 8-digit id, and for a DID mapper record also ID.json. Sizes
// are what reads give; inode numbers follow from ids, so they are the same on
// every mount.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/file_layout.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_tool {

class ArchiveTree {
 public:
  /// `folder_time` dates the root and the type folders (the archive file's
  /// modification time); files carry their entry's timestamp.
  ArchiveTree(brackwater_dat::Archive archive, bool lenient, std::time_t folder_time);

  /// What a path names.
  struct Node {
    enum class Kind : std::uint8_t { Root, Folder, File, Json } kind = Kind::Root;
    brackwater_dat::DatFileType type;                     // Folder, File, Json
    const brackwater_dat::DatFileEntry* entry = nullptr;  // File, Json
  };
  /// The node whose inode number is `inode`, if any: the inverse of `inode`.
  std::optional<Node> node_of(std::uint64_t inode) const;
  /// The node named `name` in `folder` (the root or a type folder), if any:
  /// "DidMapper" in the root, "25000001.json" in DidMapper.
  std::optional<Node> child_named(const Node& folder, std::string_view name) const;
  /// "/DidMapper/25000001.json": where the node is, for messages.
  std::string path_of(const Node& node) const;

  /// Its attributes: read-only mode, exact size, the entry's timestamp as its
  /// times, a stable inode number. A damaged file (one a strict read refuses,
  /// one whose chain shares blocks with another owner, or the JSON of a
  /// record that does not decode exactly) has none: its
  /// failure's one-line text instead, as a damaged inode fails on a disk, so
  /// that no way of reading it (read, mmap, stat then read) can succeed. With
  /// `lenient`, a damaged file has the size of what `cat --lenient` gives.
  std::expected<struct stat, std::string> attributes(const Node& node);

  /// The node's inode number: the same on every mount of the archive. The
  /// root is 1, as FUSE numbers it.
  static std::uint64_t inode(const Node& node);

  /// How many names a folder holds (the root its type folders, a type folder
  /// its files), and the `index`th of them (below that count) with its node,
  /// in a fixed order: a listing can resume at any index.
  std::size_t child_count(const Node& folder) const;
  std::pair<std::string, Node> child(const Node& folder, std::size_t index) const;

  /// A file's bytes, exactly as `cat` (or `did-mapper --json`) gives them; a
  /// damaged entry's failure is the error's one-line text (the lenient bytes
  /// with `lenient`).
  std::expected<std::vector<std::uint8_t>, std::string> contents(const Node& node) const;

  /// A piece of a stored file read from the blocks that hold it, not the
  /// whole file: up to `size` bytes from `offset` (none past the end), for a
  /// file larger than `kRangedFrom` that the judge finds sound and that is
  /// not compressed. Its layout (4 bytes a block) is found on the first read
  /// and kept, at most `kLayoutsKept` bytes of them. No value for any other
  /// node: it is read whole (`contents`). A damaged file's failure as
  /// `contents` gives it.
  std::optional<std::expected<std::vector<std::uint8_t>, std::string>> read_range(
      const Node& node, std::uint64_t offset, std::size_t size);
  static constexpr std::uint64_t kRangedFrom = std::uint64_t{1} << 20;

  const brackwater_dat::Archive& archive() const { return archive_; }
  const brackwater_dat::DatDatabase& database() const { return archive_.database(); }

 private:
  std::expected<std::uint64_t, std::string> size_of(const Node& node);

  // Its verdicts and exact sizes are the archive's, kept there.
  brackwater_dat::Archive archive_;
  // The first size asked for reads every entry once, as a check does: the
  // block map and every verdict come from that one reading. A listing's
  // sizes then cost no reads, and a file read whole is read once more, not
  // twice (the map by its pointers, then the judge). What asks for no size
  // (`find -type f`, a folder's names) reads nothing.
  std::once_flag verdicts_made_;
  bool lenient_;
  std::time_t folder_time_;
  // The owner every node shows: whoever mounted it.
  uid_t uid_;
  gid_t gid_;
  brackwater_dat::DatKind kind_;
  std::span<const brackwater_dat::DatFileEntry> entries_;  // the directory's: ascending ids
  // One folder for each type present, in name order, with its entries' indexes.
  struct Folder {
    std::string name;
    brackwater_dat::DatFileType type;
    std::vector<std::uint32_t> entries;
  };
  const Folder* folder_of(brackwater_dat::DatFileType type) const;
  std::vector<Folder> folders_;
  // Sizes of what only the tree makes, found on first use, by entry index
  // and kind (file: what --lenient reads of a damaged one; json: a record's
  // JSON); all ones: unknown, all ones but the last bit: damaged.
  std::unique_ptr<std::atomic<std::uint64_t>[]> sizes_;
  // The JSON of DID mapper records made lately: its size is asked first,
  // then its bytes. At most `kJsonKept` bytes are kept; past that the cache
  // starts again.
  static constexpr std::size_t kJsonKept = std::size_t{32} << 20;
  mutable std::mutex json_mutex_;
  mutable std::map<std::uint32_t, std::expected<std::vector<std::uint8_t>, std::string>> json_;
  mutable std::size_t json_bytes_ = 0;
  // The layouts of stored files read in pieces, by entry index; past
  // `kLayoutsKept` bytes the cache starts again.
  static constexpr std::size_t kLayoutsKept = std::size_t{32} << 20;
  std::mutex layouts_mutex_;
  std::map<std::size_t, std::shared_ptr<const brackwater_dat::FileLayout>> layouts_;
  std::size_t layout_bytes_ = 0;
};

}  // namespace brackwater_tool
