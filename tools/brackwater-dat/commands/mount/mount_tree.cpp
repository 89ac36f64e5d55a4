/*
 * Shows one archive's tree as it is, or several under a root of their own with a folder for each.
 * A kernel request's number becomes a Node, which pairs an archive's index with a node of that
 * archive's tree, and the other methods pass the inner node on to that tree. With several archives
 * the number carries the index in its high bits, so no table of numbers is kept. The constructor
 * must be given at least one archive, since the first is used unchecked.
 */
#include "mount_tree.hpp"

#include <set>

namespace brackwater_tool {

namespace {

// An archive's tree numbers its nodes below 2^34; archive k's numbers are
// its tree's with k + 1 above them.
constexpr unsigned kTreeBits = 35;
constexpr std::uint64_t kTreeMask = (std::uint64_t{1} << kTreeBits) - 1;

}  // namespace

// The first archive of a name keeps it and later ones get the first free suffix: "a", "a", "a-2"
// become "a", "a-2", "a-2-2".
MountTree::MountTree(std::vector<Shown> shown, std::time_t root_time)
    : shown_(std::move(shown)), root_time_(root_time) {
  std::set<std::string> taken;
  for (Shown& archive : shown_) {
    std::string name = archive.name;
    for (int k = 2; !taken.insert(name).second; ++k) name = archive.name + "-" + std::to_string(k);
    archive.name = std::move(name);
  }
}

// Undoes inode(): with several archives, 68719476741 is 2 * 2^35 + 5, so node 5 of archive 1.
std::optional<MountTree::Node> MountTree::node_of(std::uint64_t inode) const {
  if (!several()) {
    const auto inner = shown_.front().tree->node_of(inode);
    if (!inner) return std::nullopt;
    return Node{.inner = *inner};
  }
  if (inode == 1) return Node{.top = true};
  // Below 2^35 there is no archive part and the subtraction wraps around; the next test turns that
  // away.
  const std::uint64_t place = (inode >> kTreeBits) - 1;
  if ((inode >> kTreeBits) == 0 || place >= shown_.size()) return std::nullopt;
  const auto inner = shown_[place].tree->node_of(inode & kTreeMask);
  if (!inner) return std::nullopt;
  return Node{.archive = static_cast<std::uint32_t>(place), .inner = *inner};
}

std::optional<MountTree::Node> MountTree::child_named(const Node& folder,
                                                      std::string_view name) const {
  if (folder.top) {
    for (std::size_t k = 0; k < shown_.size(); ++k) {
      if (shown_[k].name == name) return Node{.archive = static_cast<std::uint32_t>(k)};
    }
    return std::nullopt;
  }
  const auto inner = shown_[folder.archive].tree->child_named(folder.inner, name);
  if (!inner) return std::nullopt;
  return Node{.archive = folder.archive, .inner = *inner};
}

std::string MountTree::path_of(const Node& node) const {
  if (!several()) return shown_.front().tree->path_of(node.inner);
  if (node.top) return "/";
  std::string path = "/";
  path += shown_[node.archive].name;
  // An archive's own root adds nothing, so its path is just the folder's name.
  if (node.inner.kind != ArchiveTree::Node::Kind::Root) {
    path += shown_[node.archive].tree->path_of(node.inner);
  }
  return path;
}

std::expected<struct stat, std::string> MountTree::attributes(const Node& node) {
  if (node.top) {
    // The root of several is a folder as each archive's root is one.
    auto st = shown_.front().tree->attributes(ArchiveTree::Node{});
    if (!st) return st;
    st->st_ino = 1;
    st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = root_time_;
    return st;
  }
  auto st = shown_[node.archive].tree->attributes(node.inner);
  // The inner tree knows only its own number; the kernel must see the one lookup gives.
  if (st) st->st_ino = inode(node);
  return st;
}

// The + 1 keeps archive 0's numbers clear of the root's 1.
std::uint64_t MountTree::inode(const Node& node) const {
  if (node.top) return 1;
  const std::uint64_t inner = ArchiveTree::inode(node.inner);
  if (!several()) return inner;
  return (std::uint64_t{node.archive} + 1) << kTreeBits | inner;
}

std::size_t MountTree::child_count(const Node& folder) const {
  if (folder.top) return shown_.size();
  return shown_[folder.archive].tree->child_count(folder.inner);
}

// The index must be below child_count; for the top folder it is not checked here.
std::pair<std::string, MountTree::Node> MountTree::child(const Node& folder,
                                                         std::size_t index) const {
  if (folder.top) return {shown_[index].name, Node{.archive = static_cast<std::uint32_t>(index)}};
  auto [name, inner] = shown_[folder.archive].tree->child(folder.inner, index);
  return {std::move(name), Node{.archive = folder.archive, .inner = inner}};
}

std::expected<std::vector<std::uint8_t>, std::string> MountTree::contents(const Node& node) const {
  return shown_[node.archive].tree->contents(node.inner);
}

// An empty optional means the piece is not served this way and the caller falls back to
// contents(); an error inside it is a failed read.
std::optional<std::expected<std::vector<std::uint8_t>, std::string>> MountTree::read_range(
    const Node& node, std::uint64_t offset, std::size_t size) {
  return shown_[node.archive].tree->read_range(node.inner, offset, size);
}

}  // namespace brackwater_tool
