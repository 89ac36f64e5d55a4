// The mount's tree without FUSE: what a path names, its attributes and its
// bytes come from the archive it holds, so a file the archive refuses (its
// chain shares bytes with another file) has no size and no bytes, and a
// lenient tree gives what `cat --lenient` gives.

#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive_tree.hpp"
#include "mount_tree.hpp"
#include "testkit/archive_writer.hpp"
#include "testkit/bytes.hpp"
#include "testkit/memory_file.hpp"

namespace {

using brackwater_dat::DatFileEntry;
using brackwater_tool::ArchiveTree;
using Node = ArchiveTree::Node;

constexpr std::uint32_t kSound = 0x06000001;
constexpr std::uint32_t kOwner = 0x06000002;
constexpr std::uint32_t kSharer = 0x06000003;

// Three files of type Prefix06: one sound, and two whose entries name one
// chain (the second claims the first's blocks).
brackwater_dat::Archive archive_of() {
  testkit::ArchiveWriter writer(256);
  std::vector<DatFileEntry> entries;
  entries.push_back(writer.add_file(kSound, testkit::bytes_of("sound bytes")));
  const DatFileEntry owner = writer.add_file(kOwner, std::vector<std::uint8_t>(600, 7));
  entries.push_back(owner);
  DatFileEntry sharer = owner;
  sharer.id = kSharer;
  sharer.size = 300;
  entries.push_back(sharer);
  writer.header.root_offset = writer.add_tree(entries);
  auto database = brackwater_dat::DatDatabase::open(testkit::memory_file(writer.finish()));
  REQUIRE(database);
  return brackwater_dat::Archive(std::move(*database));
}

ArchiveTree tree_of(bool lenient) {
  return ArchiveTree(archive_of(), lenient, 0);
}

Node file_named(const ArchiveTree& tree, const std::string& name) {
  const auto folder = tree.child_named(Node{}, "Prefix06");
  REQUIRE(folder);
  const auto file = tree.child_named(*folder, name);
  REQUIRE(file);
  return *file;
}

}  // namespace

TEST_CASE("the tree's files are the archive's, judged as the archive judges them") {
  ArchiveTree tree = tree_of(/*lenient=*/false);
  REQUIRE(tree.child_count(Node{}) == 1);
  CHECK(tree.child(Node{}, 0).first == "Prefix06");
  CHECK_FALSE(tree.child_named(Node{}, "Prefix07"));

  const Node sound = file_named(tree, "06000001");
  CHECK(tree.path_of(sound) == "/Prefix06/06000001");
  const auto attributes = tree.attributes(sound);
  REQUIRE(attributes);
  CHECK(attributes->st_size == 11);
  const auto bytes = tree.contents(sound);
  REQUIRE(bytes);
  CHECK(*bytes == testkit::bytes_of("sound bytes"));
  CHECK(tree.node_of(ArchiveTree::inode(sound))->entry == sound.entry);

  // Both files of the shared chain are refused with the block map's reason,
  // and the archive the tree holds keeps that verdict.
  for (const char* name : {"06000002", "06000003"}) {
    INFO(name);
    const Node shared = file_named(tree, name);
    const auto refused = tree.attributes(shared);
    REQUIRE_FALSE(refused);
    CHECK(refused.error().find("both claim") != std::string::npos);
    CHECK_FALSE(tree.contents(shared));
    CHECK(tree.archive().verdict(*shared.entry).damage == brackwater_dat::Damage::Blocks);
  }
}

TEST_CASE("a lenient tree gives a refused file what a lenient read gives, size and bytes") {
  ArchiveTree tree = tree_of(/*lenient=*/true);
  const Node sharer = file_named(tree, "06000003");
  const auto bytes = tree.contents(sharer);
  REQUIRE(bytes);
  CHECK(*bytes == std::vector<std::uint8_t>(300, 7));
  const auto attributes = tree.attributes(sharer);
  REQUIRE(attributes);
  CHECK(attributes->st_size == 300);
}

TEST_CASE("several archives are a folder each, every node found again by its inode") {
  using brackwater_tool::MountTree;
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
    std::vector<MountTree::Shown> shown;
    for (std::size_t k = 0; k < count; ++k) {
      shown.push_back({k == 2 ? "b.dat" : "a.dat",
                       std::make_unique<ArchiveTree>(archive_of(), false, 0)});
    }
    MountTree tree(std::move(shown), 0);
    const auto root = tree.node_of(1);
    REQUIRE(root);
    // Every path from the root, by listing: its inode leads back to it, and
    // its name in its folder finds it.
    std::set<std::uint64_t> inodes;
    std::vector<std::string> paths;
    const std::function<void(const MountTree::Node&)> walk = [&](const MountTree::Node& folder) {
      for (std::size_t i = 0; i < tree.child_count(folder); ++i) {
        const auto [name, node] = tree.child(folder, i);
        const std::uint64_t inode = tree.inode(node);
        CHECK(inodes.insert(inode).second);
        const auto again = tree.node_of(inode);
        REQUIRE(again);
        CHECK(tree.path_of(*again) == tree.path_of(node));
        const auto named = tree.child_named(folder, name);
        REQUIRE(named);
        CHECK(tree.inode(*named) == inode);
        paths.push_back(tree.path_of(node));
        if (node.is_folder()) walk(node);
      }
    };
    walk(*root);
    CHECK(tree.attributes(*root)->st_ino == 1);
    if (count == 1) {
      CHECK(paths == std::vector<std::string>{"/Prefix06", "/Prefix06/06000001",
                                              "/Prefix06/06000002", "/Prefix06/06000003"});
      continue;
    }
    // Names that repeat are told apart; each archive's files are below its folder.
    CHECK(tree.child(*root, 0).first == "a.dat");
    CHECK(tree.child(*root, 1).first == "a.dat-2");
    CHECK(tree.child(*root, 2).first == "b.dat");
    CHECK(paths.size() == 3 * 5);
    CHECK(std::count(paths.begin(), paths.end(), "/a.dat-2/Prefix06/06000001") == 1);
    CHECK_FALSE(tree.child_named(*root, "c.dat"));
    CHECK_FALSE(tree.node_of(std::uint64_t{4} << 35 | 1));  // no fourth archive
    const auto file = tree.child_named(*tree.child_named(*tree.child_named(*root, "b.dat"),
                                                         "Prefix06"),
                                       "06000001");
    REQUIRE(file);
    CHECK(tree.contents(*file) == testkit::bytes_of("sound bytes"));
    CHECK(tree.attributes(*file)->st_ino == tree.inode(*file));
  }
}
