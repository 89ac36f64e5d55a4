/*
 * Sorts the directory's entries into type folders once, in the constructor, and then answers
 * lookups, listings and reads from those tables. A path is walked down with child_named, an inode
 * number goes straight back through node_of, and for a file both end in a Node whose entry pointer
 * leads into the archive's own directory, so a node must not outlive the tree. attributes and
 * read_range ask size_of, and the first size not yet known sets off one pass over the whole
 * archive. Folders and entries stay fixed after construction; what changes later is the atomic
 * sizes and two caches, each under its own mutex.
 */
#include "archive_tree.hpp"

#include <algorithm>
#include <charconv>

#include "records_json.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

namespace {

constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
constexpr std::uint64_t kDamaged = kUnknown - 1;
constexpr std::string_view kJson = ".json";
// Folders are 2 + their type's value; files from here on.
constexpr std::uint64_t kFirstFileInode = std::uint64_t{1} << 33;

}  // namespace

// Members are set in the order the header declares them, so archive_ comes first: kind_ and
// entries_ are taken from the member, because the parameter has been moved from by then.
ArchiveTree::ArchiveTree(Archive archive, bool lenient, std::time_t folder_time)
    : archive_(std::move(archive)),
      lenient_(lenient),
      folder_time_(folder_time),
      uid_(::getuid()),
      gid_(::getgid()),
      kind_(archive_.kind()),
      entries_(archive_.directory().begin(), archive_.directory().size()),
      sizes_(std::make_unique<std::atomic<std::uint64_t>[]>(2 * entries_.size())) {
  // The array starts as zeros, and a zero would pass for the known size of an empty file.
  for (std::size_t i = 0; i < 2 * entries_.size(); ++i) sizes_[i] = kUnknown;
  // The map puts the folders in name order, and the indexes go in ascending, so each folder also
  // lists its entries by ascending id. child relies on both staying put.
  std::map<std::string, Folder> by_name;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const DatFileType type = DatFileType::from_id_in_dat(entries_[i].id, kind_);
    std::string name(type.name());
    auto at = by_name.find(name);
    if (at == by_name.end()) at = by_name.emplace(name, Folder{name, type, {}}).first;
    at->second.entries.push_back(static_cast<std::uint32_t>(i));
  }
  for (auto& [name, folder] : by_name) folders_.push_back(std::move(folder));
}

// The pointer stays good for the tree's life, as folders_ is not touched after the constructor.
const ArchiveTree::Folder* ArchiveTree::folder_of(DatFileType type) const {
  const auto at = std::find_if(folders_.begin(), folders_.end(),
                               [type](const Folder& folder) { return folder.type == type; });
  return at == folders_.end() ? nullptr : &*at;
}

std::optional<ArchiveTree::Node> ArchiveTree::node_of(std::uint64_t inode) const {
  if (inode == 1) return Node{};
  if (inode < kFirstFileInode) {
    const auto at = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) {
      return inode == 2 + std::uint64_t{f.type.value()};
    });
    if (at == folders_.end()) return std::nullopt;
    return Node{Node::Kind::Folder, at->type, nullptr};
  }
  const std::uint64_t number = inode - kFirstFileInode;
  // A valid number has 33 bits, the id's 32 and the JSON bit. Without this check the cast below
  // would drop the higher bits and a made-up inode would name a real file.
  if (number >> 33 != 0) return std::nullopt;
  const auto id = static_cast<std::uint32_t>(number >> 1);
  // The binary search needs the ascending ids of entries_. It gives the first entry not below the
  // id, which may be the end or a larger id, so both are checked before use.
  const auto at =
      std::lower_bound(entries_.begin(), entries_.end(), id,
                       [](const DatFileEntry& e, std::uint32_t want) { return e.id < want; });
  if (at == entries_.end() || at->id != id) return std::nullopt;
  const DatFileType type = DatFileType::from_id_in_dat(id, kind_);
  const bool json = (number & 1) != 0;
  // Other types have no JSON twin, so an odd number there names nothing that a listing shows.
  if (json && type != DatFileType::DidMapper) return std::nullopt;
  return Node{json ? Node::Kind::Json : Node::Kind::File, type, &*at};
}

std::optional<ArchiveTree::Node> ArchiveTree::child_named(const Node& folder,
                                                          std::string_view name) const {
  if (folder.kind == Node::Kind::Root) {
    const auto at = std::find_if(folders_.begin(), folders_.end(),
                                 [&](const Folder& f) { return f.name == name; });
    if (at == folders_.end()) return std::nullopt;
    return Node{Node::Kind::Folder, at->type, nullptr};
  }
  if (folder.kind != Node::Kind::Folder) return std::nullopt;
  Node node{Node::Kind::File, folder.type, nullptr};
  // In any other folder the suffix stays on, and the name then fails the test for eight digits.
  if (name.ends_with(kJson) && folder.type == DatFileType::DidMapper) {
    node.kind = Node::Kind::Json;
    name.remove_suffix(kJson.size());
  }
  // Exactly the name the listing gives: 8 upper-case hex digits.
  std::uint32_t id = 0;
  const bool eight_hex = name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                         });
  if (!eight_hex) return std::nullopt;
  // The result needs no check: eight hex digits always parse and fit in 32 bits.
  std::from_chars(name.data(), name.data() + name.size(), id, 16);
  const auto at =
      std::lower_bound(entries_.begin(), entries_.end(), id,
                       [](const DatFileEntry& e, std::uint32_t want) { return e.id < want; });
  if (at == entries_.end() || at->id != id) return std::nullopt;
  // The id was looked up in the whole directory. Without this test a file would open under every
  // type folder, not just its own.
  if (DatFileType::from_id_in_dat(id, kind_) != folder.type) return std::nullopt;
  node.entry = &*at;
  return node;
}

std::string ArchiveTree::path_of(const Node& node) const {
  // Built by appending: g++ 12 at -O3 warns falsely of an overlapping copy
  // in "literal" + std::string.
  std::string path = "/";
  if (node.kind == Node::Kind::Root) return path;
  path += node.type.name();
  if (node.kind == Node::Kind::Folder) return path;
  path += "/";
  path += utils::hex8(node.entry->id);
  if (node.kind == Node::Kind::Json) path += ".json";
  return path;
}

std::size_t ArchiveTree::child_count(const Node& folder) const {
  if (folder.kind == Node::Kind::Root) return folders_.size();
  const Folder* files = folder_of(folder.type);
  if (files == nullptr) return 0;
  // A DID mapper record is there twice: as itself and as ID.json.
  return files->entries.size() * (folder.type == DatFileType::DidMapper ? 2 : 1);
}

std::pair<std::string, ArchiveTree::Node> ArchiveTree::child(const Node& folder,
                                                             std::size_t index) const {
  if (folder.kind == Node::Kind::Root) {
    return {folders_[index].name, Node{Node::Kind::Folder, folders_[index].type, nullptr}};
  }
  const bool twice = folder.type == DatFileType::DidMapper;
  // folder_of is not checked for null here, so the index must be below child_count, which is 0 for
  // a type with no folder. In a DID mapper folder, index 4 is entry 2 itself and index 5 is its
  // JSON.
  const DatFileEntry& entry = entries_[folder_of(folder.type)->entries[twice ? index / 2 : index]];
  if (twice && index % 2 == 1) {
    return {utils::hex8(entry.id) + std::string(kJson),
            Node{Node::Kind::Json, folder.type, &entry}};
  }
  return {utils::hex8(entry.id), Node{Node::Kind::File, folder.type, &entry}};
}

// A file's bytes or its record's JSON, as the judge finds them: refused
// where it finds the bytes damaged (their own and read exactly), unless the
// tree is lenient; a record's JSON also where the record does not decode.
std::expected<std::vector<std::uint8_t>, std::string> ArchiveTree::contents(
    const Node& node) const {
  const std::uint32_t id = node.entry->id;
  if (node.kind == Node::Kind::Json) {
    {
      // The lock is let go while the record is decoded, so others need not wait for it. Two
      // threads may then make the same JSON, and emplace keeps the first.
      const std::lock_guard lock(json_mutex_);
      if (const auto kept = json_.find(id); kept != json_.end()) return kept->second;
    }
    const auto read = archive_.record(id, lenient_);
    // The empty error only holds the place when the read went well; the JSON replaces it below.
    std::expected<std::vector<std::uint8_t>, std::string> made =
        std::unexpected(read ? std::string() : read.error().message);
    if (read) {
      const std::string text = did_mapper_json(read->record).dump(2) + "\n";
      made = std::vector<std::uint8_t>(text.begin(), text.end());
    }
    const std::lock_guard lock(json_mutex_);
    const std::size_t size = made ? made->size() : 0;
    if (json_bytes_ + size > kJsonKept) {
      json_.clear();
      json_bytes_ = 0;
    }
    json_bytes_ += size;
    // Failures are kept too, at no cost in bytes, so a bad record is not decoded at each request.
    // The copy returned is made before the lock is released, so a later clear cannot touch it.
    return json_.emplace(id, std::move(made)).first->second;
  }
  auto read = archive_.read(*node.entry, lenient_ ? ReadMode::Lenient : ReadMode::Exact);
  if (!read) return std::unexpected(describe(read.error(), false));
  return std::move(read->bytes);
}

std::optional<std::expected<std::vector<std::uint8_t>, std::string>> ArchiveTree::read_range(
    const Node& node, std::uint64_t offset, std::size_t size) {
  if (node.kind != Node::Kind::File || node.entry->is_compressed() ||
      node.entry->size <= kRangedFrom) {
    return std::nullopt;
  }
  const auto verdict = size_of(node);  // the judge's, found once
  if (!verdict) {
    if (lenient_) return std::nullopt;  // what --lenient makes of it is read whole
    return std::unexpected(verdict.error());
  }
  // This works only for a pointer into entries_, as the nodes from node_of, child_named and child
  // have.
  const std::size_t index = static_cast<std::size_t>(node.entry - entries_.data());
  // Sharing ownership lets this read go on with its layout after another thread has cleared the
  // cache.
  std::shared_ptr<const brackwater_dat::FileLayout> layout;
  {
    const std::lock_guard lock(layouts_mutex_);
    if (const auto kept = layouts_.find(index); kept != layouts_.end()) layout = kept->second;
  }
  if (!layout) {
    auto found = brackwater_dat::FileLayout::of(archive_.database(), *node.entry);
    if (!found) return std::unexpected(describe(found.error(), false));
    layout = std::make_shared<const brackwater_dat::FileLayout>(std::move(*found));
    const std::lock_guard lock(layouts_mutex_);
    if (layout_bytes_ + layout->held() > kLayoutsKept) {
      layouts_.clear();
      layout_bytes_ = 0;
    }
    layout_bytes_ += layout->held();
    layouts_.emplace(index, layout);
  }
  // Clamping the offset first keeps the subtraction from wrapping below zero. In a file of 3000000
  // bytes, asking for 131072 at 2900000 gives 100000, and any offset past the end gives an empty
  // piece.
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, layout->size() - std::min(offset, layout->size()))));
  auto read = layout->read(archive_.database(), offset, piece);
  if (!read) return std::unexpected(describe(read.error(), false));
  return piece;
}

std::expected<std::uint64_t, std::string> ArchiveTree::size_of(const Node& node) {
  const std::size_t index = static_cast<std::size_t>(node.entry - entries_.data());
  // Each entry has two slots: entry 3 has its file's size in slot 6 and its JSON's in slot 7.
  std::atomic<std::uint64_t>& kept = sizes_[2 * index + (node.kind == Node::Kind::Json ? 1 : 0)];
  // Only the mark is kept, not the reason: the first failure returns its full text, later ones
  // just this word.
  if (const std::uint64_t known = kept; known == kDamaged) {
    return std::unexpected(std::string("damaged"));
  } else if (known != kUnknown) {
    return known;
  }
  // The pass is run for what the archive keeps from it, hence the empty callback. Threads that
  // arrive meanwhile wait here until it is done.
  std::call_once(verdicts_made_, [&] {
    archive_.pass({.jobs = default_jobs(archive_.database())}, [](const PassEntry&) {});
  });
  // Starts as a failure so that a JSON node, which skips the next block, goes on to be measured by
  // its contents.
  std::expected<std::uint64_t, std::string> size = std::unexpected(std::string());
  if (node.kind == Node::Kind::File) {
    // The exact size the archive's verdict gives, without keeping the
    // expanded bytes.
    const auto exact = archive_.exact_size(*node.entry);
    if (exact) return *exact;  // kept by the archive
    size = std::unexpected(describe(exact.error(), false));
  }
  if (!size && (node.kind == Node::Kind::Json || lenient_)) {
    // What a read gives: a record's JSON, or what --lenient makes of a damaged file.
    const auto bytes = contents(node);
    if (bytes)
      size = bytes->size();
    else
      size = std::unexpected(bytes.error());
  }
  kept = size ? *size : kDamaged;
  return size;
}

std::uint64_t ArchiveTree::inode(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Root:
      return 1;
    case Node::Kind::Folder:
      // The root has 1, so even a type whose value is 0 gets a number of its own, 2.
      return 2 + node.type.value();
    // The JSON of 25000001 gets 0x200000000 + 0x4A000002 + 1 = 0x24A000003; node_of takes the same
    // steps backwards.
    default:
      // Above every folder's number: the id, and one bit for the .json twin.
      return kFirstFileInode + (std::uint64_t{node.entry->id} << 1) +
             (node.kind == Node::Kind::Json ? 1 : 0);
  }
}

std::expected<struct stat, std::string> ArchiveTree::attributes(const Node& node) {
  struct stat st {};
  st.st_uid = uid_;
  st.st_gid = gid_;
  // Folders return before any size is asked for, so looking at them does not set off the pass over
  // the archive.
  if (node.kind == Node::Kind::Root || node.kind == Node::Kind::Folder) {
    st.st_mode = S_IFDIR | 0555;
    st.st_nlink = 2;
    st.st_ino = inode(node);
    st.st_mtim.tv_sec = st.st_atim.tv_sec = st.st_ctim.tv_sec = folder_time_;
    return st;
  }
  const auto size = size_of(node);
  if (!size) return std::unexpected(size.error());
  st.st_mode = S_IFREG | 0444;
  st.st_nlink = 1;
  st.st_ino = inode(node);
  st.st_size = static_cast<off_t>(*size);
  // Counted in units of 512 bytes, rounded up: 1025 bytes take 3.
  st.st_blocks = (st.st_size + 511) / 512;
  st.st_mtim.tv_sec = st.st_atim.tv_sec = st.st_ctim.tv_sec = node.entry->timestamp;
  return st;
}

}  // namespace brackwater_tool
