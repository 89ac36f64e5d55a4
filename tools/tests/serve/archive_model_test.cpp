// The archive browser's model: whole-archive work runs once, on the thread of
// `prepare`, and an answer that waits for it is run when its stage is done
// (at once when it is done already), never twice, and never after `cancel`.

#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>
#include <vector>

#include "archive_model.hpp"
#include "brackwater_dat/hex.hpp"
#include "handlers.hpp"

using brackwater_tool::ArchiveModel;
using Stage = ArchiveModel::Stage;

namespace {

// The answer to `target` as it can be had now: the body, or "waits N" for
// the stage it waits for.
std::string asked(ArchiveModel& model, const std::string& target) {
  const auto request = brackwater_tool::http::parse_target(target);
  REQUIRE(request);
  const brackwater_tool::Answer now = brackwater_tool::answer_now(model, *request);
  if (const auto* stage = std::get_if<Stage>(&now)) {
    return "waits " + std::to_string(static_cast<int>(*stage));
  }
  const auto& response = std::get<brackwater_tool::http::Response>(now);
  return std::to_string(response.status) + " " + response.body;
}

ArchiveModel open_model() {
  auto database = brackwater_dat::DatDatabase::open(SERVE_ARCHIVE);
  REQUIRE(database);
  return ArchiveModel(brackwater_dat::Archive(std::move(*database)));
}

}  // namespace

TEST_CASE("an answer waiting for a stage runs once, when prepare finishes it") {
  ArchiveModel model = open_model();
  std::vector<std::string> ran;
  model.when_done(Stage::BlockMap, [&] { ran.push_back("blocks"); });
  model.when_done(Stage::Check, [&] {
    // By the time the check is done, the block map is too, and the types
    // have their damaged counts.
    CHECK(model.done(Stage::BlockMap));
    CHECK_FALSE(model.types(false)[0]["damaged"].is_null());
    ran.push_back("check");
  });
  CHECK(ran.empty());
  CHECK_FALSE(model.done(Stage::BlockMap));
  model.prepare(64);
  CHECK(ran == std::vector<std::string>{"blocks", "check"});
  // Done: a new waiter runs at once, on this thread; the old ones not again.
  model.when_done(Stage::Check, [&] { ran.push_back("late"); });
  CHECK(ran == std::vector<std::string>{"blocks", "check", "late"});
}

TEST_CASE("after cancel, waiters are dropped unrun and the check stays undone") {
  ArchiveModel model = open_model();
  bool ran = false;
  model.when_done(Stage::Check, [&] { ran = true; });
  model.cancel();
  model.prepare(64);
  model.when_done(Stage::Check, [&] { ran = true; });
  CHECK_FALSE(ran);
  CHECK_FALSE(model.done(Stage::Check));
}

TEST_CASE("the check a slice at a time finds what the check at once finds") {
  ArchiveModel whole = open_model();
  whole.prepare(64);
  ArchiveModel sliced = open_model();
  sliced.prepare(64, Stage::BlockMap);
  int ran = 0;
  sliced.when_done(Stage::Check, [&] { ++ran; });
  std::size_t slices = 1;
  while (!sliced.check_slice(1)) {  // an entry a slice
    CHECK_FALSE(sliced.done(Stage::Check));
    ++slices;
  }
  CHECK(slices >= sliced.entries().size());
  CHECK(ran == 1);
  CHECK(sliced.done(Stage::Check));
  CHECK(sliced.check_slice(1));  // done stays done, its waiter not run again
  CHECK(ran == 1);
  CHECK(sliced.types(false) == whole.types());
  for (std::size_t i = 0; i < whole.entries().size(); ++i) {
    CHECK(sliced.row(i).damage == whole.row(i).damage);
    CHECK(sliced.row(i).expanded == whole.row(i).expanded);
  }
}

TEST_CASE("a view asked while the map is made a slice at a time: its fields at once, its verdict with the map") {
  ArchiveModel whole = open_model();
  whole.prepare(64);
  ArchiveModel sliced = open_model();
  std::size_t slices = 1;
  bool asked_between = false;
  while (!sliced.map_slice(1)) {  // a file a slice
    ++slices;
    CHECK_FALSE(sliced.done(Stage::BlockMap));
    CHECK_FALSE(sliced.archive().has_blocks());
    for (const auto& entry : sliced.entries()) {
      const std::string id = brackwater_dat::utils::hex8(entry.id);
      const auto fields = nlohmann::json::parse(asked(sliced, "/api/entries/" + id + "?quick=1")
                                                    .substr(4));
      CHECK(fields["id"] == id);
      CHECK(fields["verdict"].is_null());
      CHECK(fields["expanded"].is_null());
      // What needs the verdict waits for the map.
      CHECK(asked(sliced, "/api/entries/" + id) == "waits 0");
      CHECK(asked(sliced, "/api/entries/" + id + "/hex") == "waits 0");
      asked_between = true;
    }
  }
  CHECK(asked_between);
  CHECK(slices >= 2);
  CHECK(sliced.archive().has_blocks());
  // The map so made is the map, and the archive's own: every view and the
  // strip are what the whole model gives.
  sliced.prepare(64);
  CHECK(sliced.blocks() == whole.blocks());
  CHECK(sliced.block_cells(64) == whole.block_cells(64));
  for (const auto& entry : whole.entries()) {
    const std::string id = brackwater_dat::utils::hex8(entry.id);
    CHECK(asked(sliced, "/api/entries/" + id) == asked(whole, "/api/entries/" + id));
    CHECK(asked(sliced, "/api/entries/" + id + "?quick=1") == asked(whole, "/api/entries/" + id));
  }
}
