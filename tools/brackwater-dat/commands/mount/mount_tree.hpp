#pragma once
// What one mount shows, without FUSE: one archive's tree at the root, or,
// for several (a client's folder), a folder for each archive at the root,
// named by its file ("portal.dat", "cell_1.dat"), with that archive's tree
// below it. Inode numbers follow from an archive's place and its tree's own
// numbers, so they are the same on every mount of the same archives.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_tree.hpp"

namespace brackwater_tool {

class MountTree {
 public:
  /// An archive's tree and the name of its folder (its file's name).
  struct Shown {
    std::string name;
    std::unique_ptr<ArchiveTree> tree;
  };
  /// `shown` holds at least one archive. With several, names that repeat
  /// get "-2", "-3" after them, and `root_time` dates the root.
  MountTree(std::vector<Shown> shown, std::time_t root_time);

  /// What a path names: the root of several archives (`top`), or a node of
  /// archive `archive`'s tree (its root being that archive's folder).
  struct Node {
    bool top = false;
    std::uint32_t archive = 0;
    ArchiveTree::Node inner;

    bool is_folder() const {
      return top || inner.kind == ArchiveTree::Node::Kind::Root ||
             inner.kind == ArchiveTree::Node::Kind::Folder;
    }
  };

  std::optional<Node> node_of(std::uint64_t inode) const;
  std::optional<Node> child_named(const Node& folder, std::string_view name) const;
  /// "/portal.dat/DidMapper/25000001.json" ("/DidMapper/25000001.json" for
  /// one archive): where the node is, for messages.
  std::string path_of(const Node& node) const;
  /// As `ArchiveTree::attributes`; the root of several is a folder.
  std::expected<struct stat, std::string> attributes(const Node& node);
  /// The root is 1, as FUSE numbers it.
  std::uint64_t inode(const Node& node) const;
  std::size_t child_count(const Node& folder) const;
  std::pair<std::string, Node> child(const Node& folder, std::size_t index) const;
  std::expected<std::vector<std::uint8_t>, std::string> contents(const Node& node) const;
  std::optional<std::expected<std::vector<std::uint8_t>, std::string>> read_range(
      const Node& node, std::uint64_t offset, std::size_t size);

  std::size_t archive_count() const { return shown_.size(); }
  const std::string& name(std::size_t archive) const { return shown_[archive].name; }
  ArchiveTree& tree(std::size_t archive) const { return *shown_[archive].tree; }

 private:
  bool several() const { return shown_.size() > 1; }
  std::vector<Shown> shown_;
  std::time_t root_time_;
};

}  // namespace brackwater_tool
