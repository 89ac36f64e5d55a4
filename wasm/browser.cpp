// The archive browser's answers inside the module, for the page that opens a
// local file: serve's own model and handlers, asked by path ("/api/types",
// "/api/entries?sort=size"), so that the page is serve's page with nothing
// worked out again in JavaScript. The whole-archive work is done a slice at
// a time (`bwm_step`), and views are answered between the slices. Answers are blocks as `abi.cpp` makes them,
// their status the HTTP one and their bytes the content type, a line feed,
// then the body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "answer.hpp"
#include "archive_model.hpp"
#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/utils.hpp"
#include "handlers.hpp"
#include "host_file.hpp"
#include "host_opening.hpp"
#include "web_files.hpp"


// The check's progress, for the page's bar: entries checked so far of all.
extern "C" __attribute__((import_module("brackwater"), import_name("progress"))) void
brackwater_host_progress(double done, double total);

namespace brackwater_tool {
// The page brings its own files.
std::span<const WebFile> web_files() {
  return {};
}
}  // namespace brackwater_tool

namespace {

// serve's overview asks for the block strip in this many cells.
constexpr std::uint64_t kOverviewCells = 8800;
// A slice of the check: about this many stored bytes' entries (tens of
// milliseconds), so that a view waits no longer than that for its answer.
constexpr std::uint64_t kSliceBytes = std::uint64_t{16} << 20;

std::uint8_t* answer(std::uint32_t status, const std::string& text) {
  return brackwater_wasm::answer(status, text.data(), text.size());
}

}  // namespace

using brackwater_tool::ArchiveModel;

/// Opens the host's file `file` for the browser, a file the user chose (a
/// regular file) that the page calls `name` (UTF-8, `name_size` bytes); the
/// answer's bytes are the model's handle (4 bytes), or the line the tool
/// prints for a file that does not open.
BW_EXPORT(bwm_browse) std::uint8_t* bwm_browse(std::uint32_t file, const char* name,
                                             std::uint32_t name_size) {
  auto opened = brackwater_wasm::open_host_archive(
      file, static_cast<std::uint32_t>(brackwater_dat::FileKind::Regular),
      std::string_view(name, name_size));
  if (!opened) {
    return answer(422, "application/json\n" +
                           nlohmann::ordered_json{{"error", opened.error().message}}.dump());
  }
  auto* model = new ArchiveModel(std::move(opened->archive));
  model->on_check_progress([](std::size_t done, std::size_t total) {
    brackwater_host_progress(static_cast<double>(done), static_cast<double>(total));
  });
  const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(model));
  return answer(200, std::string(reinterpret_cast<const char*>(&handle), 4));
}

/// serve's answer to `target`, where it can be had now; where it waits for
/// whole-archive work not yet done, status 202 and the stage it waits for
/// (0 the block map, 1 the check of every entry), to be asked again once
/// `bwm_step` has done it. The page's worker answers views so between the
/// slices of the check.
BW_EXPORT(bwm_api) std::uint8_t* bwm_api(ArchiveModel* model, const char* target,
                                       std::uint32_t size) {
  auto request = brackwater_tool::http::parse_target(std::string_view(target, size));
  if (!request) {
    request.emplace();
    request->malformed_target = true;
  }
  auto now = brackwater_tool::answer_now(*model, *request);
  if (const auto* stage = std::get_if<ArchiveModel::Stage>(&now)) {
    return answer(202, "application/json\n{\"waits\": " +
                           std::to_string(static_cast<int>(*stage)) + "}");
  }
  const auto& got = std::get<brackwater_tool::http::Response>(now);
  return answer(static_cast<std::uint32_t>(got.status), got.content_type + "\n" + got.body);
}

/// A slice of the whole-archive work: the block map, then the check of
/// every entry, about 16 MiB of stored bytes at a time. Gives how many stages
/// are done (2: all of them).
BW_EXPORT(bwm_step) std::uint32_t bwm_step(ArchiveModel* model) {
  using Stage = ArchiveModel::Stage;
  if (!model->done(Stage::BlockMap)) {
    if (!model->map_slice(kSliceBytes)) return 0;
    model->prepare(kOverviewCells, Stage::BlockMap);  // the map made: its cells
    return 1;
  }
  if (model->done(Stage::Check)) return 2;
  return model->check_slice(kSliceBytes) ? 2 : 1;
}

BW_EXPORT(bwm_browse_close) void bwm_browse_close(ArchiveModel* model) {
  delete model;
}
