/*
 * Matches a request's path segments to the JSON API or, failing that, its path to a compiled-in
 * page file. Parameters go through small helpers that give either a value or a finished error
 * response, which the caller returns as it is. An answer that needs unfinished whole-archive work
 * comes back as a `Stage`; `handle` then leaves the request with the model and runs it again from
 * the start once that stage is done. With several archives, the segments naming one are cut out
 * and the rest is answered as if that archive were served alone.
 */
#include "brackwater_dat/utils.hpp"
#include "handlers.hpp"

#include <algorithm>
#include <charconv>
#include <variant>

#include "file_ids.hpp"
#include "records_json.hpp"
#include "request_rules.hpp"
#include "web_files.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

namespace {

// 65,536 bytes: `hex_dump` refuses a longer `length` with a 400 instead of shortening it.
constexpr std::uint64_t kMostHexBytes = 64 << 10;
constexpr std::uint64_t kDefaultHexBytes = 4 << 10;
// Caps the rows of one answer without an error: `entries` lowers the limit to it, `did_mapper`
// stops adding rows but goes on counting matches.
constexpr std::uint64_t kMostRows = 10'000;

// The `replace` handler matters where a string holds bytes that are not UTF-8: by default `dump`
// throws on them, here they become U+FFFD.
http::Response json(const ordered_json& body, int status = 200) {
  return {status,
          "application/json",
          body.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
          {}};
}

// A failed parameter: the answer to send instead.
using ErrorResponse = http::Response;

// Only an absent parameter takes the fallback: with no `limit` the caller's default holds, while
// "limit=" is present but empty and gets a 400.
std::expected<std::uint64_t, ErrorResponse> number(const http::Request& request, const char* name,
                                                   std::uint64_t fallback) {
  const std::string* text = request.param(name);
  if (text == nullptr) return fallback;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // `from_chars` accepts no sign or leading space and stops at the first character that is not a
  // digit, so "12x" yields 12 and is caught only by the `end` test; 2^64 itself is caught by
  // `error`.
  if (text->empty() || error != std::errc{} || end != text->data() + text->size()) {
    return std::unexpected(
        error_response(400, std::string(name) + " must be a non-negative integer below 2^64"));
  }
  return value;
}

// Only the exact value "1" turns a flag on; "true" or an empty value counts as off and is not
// reported.
bool flag(const http::Request& request, const char* name) {
  const std::string* value = request.param(name);
  return value != nullptr && *value == "1";
}

// Checks the form alone: an id that parses may still be absent from the directory, which the
// functions taking it answer with a 404.
std::expected<std::uint32_t, ErrorResponse> file_id(std::string_view text) {
  const auto id = parse_id(text);
  if (!id)
    return std::unexpected(error_response(400, "'" + std::string(text) + "' is not a file id"));
  return *id;
}

http::Response not_found(std::uint32_t id) {
  return error_response(404, DatError(DatError::NotFound{id}).display());
}


// All parameters are checked before any stage is asked for, so a malformed query is refused at
// once instead of after the wait. A query that does wait is parsed anew when it is run again.
Answer entries(ArchiveModel& model, const http::Request& request) {
  ArchiveModel::Query query;
  if (const std::string* type = request.param("type"); type != nullptr && !type->empty()) {
    query.type = DatFileType::named(*type);
    if (!query.type) {
      return error_response(
          400, "unknown file type '" + *type + "'; valid types: " + DatFileType::names());
    }
  }
  if (const std::string* prefix = request.param("prefix"); prefix != nullptr && !prefix->empty()) {
    // The selection's own patterns: a prefix is "digits*", all 8 digits one id.
    std::string_view digits = *prefix;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    // Checked before the pattern parser sees the text, so a "*" sent by the client is refused
    // here. "25" becomes "25*", "25000001" is passed whole as one id, and nine digits fail on
    // length.
    const bool digits_only = digits.size() <= 8 &&
                             digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    const auto pattern =
        digits_only ? brackwater_dat::IdPattern::parse(std::string(digits) +
                                                       (digits.size() == 8 ? "" : "*"))
                    : std::expected<brackwater_dat::IdPattern, std::string>(std::unexpect);
    if (!pattern) return error_response(400, "prefix must be up to 8 hexadecimal digits");
    if (!digits.empty()) query.ids = *pattern;  // "0x" alone: every id
  }
  if (const std::string* sort = request.param("sort")) {
    const auto column = column_named(*sort);
    if (!column) {
      return error_response(400,
                            "sort must be one of id, type, size, compressed, offset, timestamp, "
                            "version, bit_flags, damaged");
    }
    query.sort = *column;
  }
  // Three cases: absent keeps both kinds of entry, "1" only the damaged, "0" only the sound.
  // Unlike `type` and `prefix`, an empty value is an error.
  if (const std::string* damaged = request.param("damaged")) {
    if (*damaged != "0" && *damaged != "1") return error_response(400, "damaged must be 0 or 1");
    query.damaged = *damaged == "1";
  }
  if (const std::string* order = request.param("order")) {
    if (*order != "asc" && *order != "desc")
      return error_response(400, "order must be asc or desc");
    query.descending = *order == "desc";
  }
  const auto offset = number(request, "offset", 0);
  if (!offset) return offset.error();
  const auto limit = number(request, "limit", 100);
  if (!limit) return limit.error();
  query.offset = *offset;
  // A limit of 50000 becomes 10000 without an error; `total` still counts every match, so a client
  // can tell that more pages follow.
  query.limit = std::min(*limit, kMostRows);
  // Damage as a key needs every entry checked; the rows' sizes and damage
  // need at least the block map.
  using Stage = ArchiveModel::Stage;
  // `query.damaged` is tested for being set, not for its value: "damaged=0" needs the verdict on
  // every entry just as "damaged=1" does.
  if ((query.sort == SortColumn::Damaged || query.damaged) && !model.done(Stage::Check)) {
    return Stage::Check;
  }
  if (!model.done(Stage::BlockMap)) return Stage::BlockMap;
  const ArchiveModel::Page page = model.page(query);
  ordered_json rows = ordered_json::array();
  for (const DatFileEntry* entry : page.rows) {
    // The page's pointers lead into the model's own `entries()`, so subtracting its start gives
    // the index that `row` takes.
    const ArchiveModel::Row seen =
        model.row(static_cast<std::size_t>(entry - model.entries().data()));
    ordered_json row = entry_json(model.database(), *entry);
    row["expanded"] = seen.expanded ? ordered_json(*seen.expanded) : ordered_json(nullptr);
    row["damaged"] = seen.damage != Damage::None;
    rows.push_back(std::move(row));
  }
  // The offset is echoed as it was asked for, even past the last match, where `entries` is empty.
  return json({{"total", page.total}, {"offset", *offset}, {"entries", std::move(rows)}});
}

// One entry and the judge's verdict on it, at the level the list shows:
// its bytes, its blocks, its record.
http::Response entry(ArchiveModel& model, std::uint32_t id) {
  const Archive& archive = model.archive();
  const DatFileEntry* found = archive.directory().find(id);
  if (found == nullptr) return not_found(id);
  if (!archive.has_blocks()) {
    // Asked before the block map is made (`quick`): what the directory says,
    // the verdict and expanded size not yet known (null).
    ordered_json body = entry_json(archive.database(), *found);
    body["expanded"] = nullptr;
    body["verdict"] = nullptr;
    return json(body);
  }
  // From here on the block map exists, so the verdict can take account of blocks that entries
  // share as well as of the entry's own bytes.
  const Verdict verdict = archive.verdict(*found);
  const auto size = archive.exact_size(*found);
  ordered_json body = entry_json(archive.database(), *found);
  body["expanded"] = size ? ordered_json(*size) : ordered_json(nullptr);
  if (verdict.sound()) {
    body["verdict"] = {{"ok", true}, {"bytes", *size}};
  } else {
    body["verdict"] = {{"ok", false},
                       {"level", to_string(verdict.damage)},
                       {"error", verdict.reason.str()}};
  }
  return json(body);
}

// The bytes a request asks for: stored (`?stored=1`), or expanded where the
// judge finds them sound.
std::expected<std::vector<std::uint8_t>, ErrorResponse> bytes_of(const Archive& archive,
                                                                 std::uint32_t id, bool stored) {
  const DatFileEntry* found = archive.directory().find(id);
  if (found == nullptr) return std::unexpected(not_found(id));
  // An id the directory holds but whose bytes fail the read gives 422, which keeps it apart from
  // the 404 of an unknown id.
  auto read = archive.read(*found, stored ? ReadMode::Stored : ReadMode::Exact);
  if (!read) return std::unexpected(error_response(422, describe(read.error(), false)));
  return std::move(read->bytes);
}

// The download's name is built from the parsed id, never from the request's text; ".stored" keeps
// the raw form from being mistaken for the expanded one.
http::Response content(ArchiveModel& model, std::uint32_t id, const http::Request& request) {
  const bool stored = flag(request, "stored");
  auto bytes = bytes_of(model.archive(), id, stored);
  if (!bytes) return bytes.error();
  return {200,
          "application/octet-stream",
          std::string(bytes->begin(), bytes->end()),
          {{"Content-Disposition",
            "attachment; filename=\"" + hex8(id) + (stored ? ".stored" : "") + "\""}}};
}

http::Response hex_dump(ArchiveModel& model, std::uint32_t id, const http::Request& request) {
  const auto offset = number(request, "offset", 0);
  if (!offset) return offset.error();
  const auto length = number(request, "length", kDefaultHexBytes);
  if (!length) return length.error();
  // Tested before `bytes_of`, so an oversized request costs no read.
  if (*length > kMostHexBytes) {
    return error_response(400, "length is at most " + std::to_string(kMostHexBytes) + " bytes");
  }
  auto bytes = bytes_of(model.archive(), id, flag(request, "stored"));
  if (!bytes) return bytes.error();
  // Both ends are clamped to the entry, and as `from` never exceeds the size the subtraction
  // cannot wrap. For 100 bytes, offset 90 with length 4096 gives 10 bytes from 90; offset 500
  // gives none from 100. The answer reports these clamped values, not those asked for.
  const std::uint64_t from = std::min<std::uint64_t>(*offset, bytes->size());
  const std::uint64_t count = std::min<std::uint64_t>(*length, bytes->size() - from);
  return json({{"offset", from},
               {"length", count},
               {"total", bytes->size()},
               {"hex", utils::hex_bytes(std::span(*bytes).subspan(from, count))}});
}

// A DID mapper record, whole; or with `table`, one page of that table in
// ascending key order, filtered by `q` (in the key's hex or the value).
http::Response did_mapper(ArchiveModel& model, std::uint32_t id, const http::Request& request) {
  const auto read = model.archive().record(id, flag(request, "lenient"));
  if (!read) {
    return error_response(read.error().kind == DidMapperError::Kind::NotFound ? 404 : 422,
                          read.error().message);
  }
  // A record can be read and still carry damage: the answer is then a 200 with the message under
  // "damaged".
  const std::optional<std::string> damage =
      read->damage ? std::optional(read->damage->message) : std::nullopt;
  ordered_json doc = did_mapper_json(read->record);
  if (damage) doc["damaged"] = *damage;
  const std::string* table = request.param("table");
  if (table == nullptr) return json(doc);
  // The name must be known before it is used as a key: `doc[*table]` on a mutable JSON object
  // would add a null member for an unknown one.
  if (std::find(kDidMapperTableNames.begin(), kDidMapperTableNames.end(), *table) ==
      kDidMapperTableNames.end()) {
    return error_response(400,
                          "table must be one of client_id_map, client_name_map, "
                          "server_id_map, server_name_map");
  }
  const auto offset = number(request, "offset", 0);
  if (!offset) return offset.error();
  const auto limit = number(request, "limit", 100);
  if (!limit) return limit.error();
  const std::string* q = request.param("q");
  std::string wanted = q != nullptr ? *q : "";
  // The `unsigned char` parameter is needed because `std::tolower` is undefined for negative
  // values, which bytes above 127 can be as plain `char`.
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto lowered = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  // Saturates instead of wrapping: with offset 2^64 - 1 and limit 100, nothing is left to add, so
  // `end` equals the offset and the page is empty.
  const std::uint64_t end = *offset + std::min(*limit, UINT64_MAX - *offset);
  std::uint64_t total = 0;
  ordered_json rows = ordered_json::array();
  for (const auto& [key, value] : doc[*table].items()) {  // keys in ascending order
    if (!wanted.empty() && lowered(key).find(wanted) == std::string::npos &&
        lowered(value.get<std::string>()).find(wanted) == std::string::npos) {
      continue;
    }
    // Before its increment `total` is the row's zero-based place among the matches: offset 2 with
    // limit 3 keeps places 2, 3 and 4. The loop runs on past the page so that `total` ends as the
    // count of all matches.
    if (total >= *offset && total < end && rows.size() < kMostRows) rows.push_back({key, value});
    ++total;
  }
  // "size" counts the whole table, "total" only the rows that match `q`. The lead byte's key is
  // the table's name without its last four characters: "client_id_map" gives "client_id".
  ordered_json body = {{"id", doc["id"]},
                       {"table", *table},
                       {"size", doc[*table].size()},
                       {"lead_byte", doc["lead_bytes"][table->substr(0, table->size() - 4)]},
                       {"total", total},
                       {"offset", *offset},
                       {"rows", std::move(rows)}};
  if (damage) body["damaged"] = *damage;
  return json(body);
}

Answer api(ArchiveModel& model, const http::Request& request) {
  // The path's segments after "api", each decoded on its own.
  std::vector<std::string_view> parts(request.segments.begin() + 1, request.segments.end());
  // Makes "/api/types/" the same as "/api/types"; "/api/" is left with no parts and falls through
  // to the 404.
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing "/"
  // An empty string in a shape stands for any one segment, so {"entries", ""} matches
  // "entries/25000001" but not "entries/25000001/hex", whose length differs.
  const auto is = [&](std::initializer_list<std::string_view> shape) {
    if (parts.size() != shape.size()) return false;
    std::size_t i = 0;
    for (const std::string_view want : shape) {
      if (!want.empty() && parts[i] != want) return false;
      ++i;
    }
    return true;
  };
  if (is({"info"})) {
    const DatDatabase& database = model.database();
    return json({{"header", header_json(database.header())},
                 {"kind", std::string(to_string(dat_kind_of(database.header())))},
                 {"entries", database.directory().size()},
                 {"did_mapper_tables", kDidMapperTableNames}});
  }
  using Stage = ArchiveModel::Stage;
  if (is({"types"})) {
    const bool quick = flag(request, "quick");
    // Without `quick` the request comes back after the check, so the wait asked of `types` below
    // has nothing left to wait for. With `quick` it is answered now, possibly with null totals.
    if (!quick && !model.done(Stage::Check)) return Stage::Check;
    return json(model.types(!quick));
  }
  if ((is({"blocks"}) || is({"blocks", "report"})) && !model.done(Stage::BlockMap)) {
    return Stage::BlockMap;
  }
  if (is({"blocks"})) {
    if (request.param("cells") == nullptr) return json(model.blocks());
    // The parameter is known to be present, so the fallback is never used. Zero cells are raised
    // to 1, and more than a million lowered to that.
    const auto cells = number(request, "cells", 0);
    if (!cells) return cells.error();
    return json(model.block_cells(std::clamp<std::uint64_t>(*cells, 1, 1'000'000)));
  }
  if (is({"blocks", "report"})) {
    // The block map's findings, and the directory's beside them.
    ordered_json report = block_report_json(model.block_report());
    report["directory"] = directory_report_json(model.block_report(), model.directory_report());
    return json(report);
  }
  if (is({"entries"})) return entries(model, request);
  if (is({"entries", ""}) || is({"entries", "", "content"}) || is({"entries", "", "hex"}) ||
      is({"did-mappers", ""})) {
    // An entry's verdict needs the block map: a view waits for it, but with
    // `quick` an entry's own fields come at once, its verdict null until then.
    const bool fields_now = parts.size() == 2 && parts[0] == "entries" && flag(request, "quick");
    // A `quick` entry view passes without the map; `entry` then looks for itself whether the
    // blocks are known.
    if (!model.done(Stage::BlockMap) && !fields_now) return Stage::BlockMap;
    const auto id = file_id(parts[1]);
    if (!id) return id.error();
    if (parts[0] == "did-mappers") return did_mapper(model, *id, request);
    if (parts.size() == 2) return entry(model, *id);
    // The shapes matched above leave only "content" or "hex" as a third part.
    return parts[2] == "content" ? content(model, *id, request) : hex_dump(model, *id, request);
  }
  return error_response(404, "not found");
}

}  // namespace

Answer answer_now(ArchiveModel& model, const http::Request& request) {
  // Comes first because a request the parser refused carries only its status and reason; it has no
  // path or segments to route by.
  if (request.unparsed_status != 0) {
    return error_response(request.unparsed_status, request.unparsed_reason);
  }
  if (request.malformed_target) {
    return error_response(400, "the request's target is not well formed");
  }
  // A path of one segment, even "api", is looked up among the page's files.
  if (request.segments.size() >= 2 && request.segments[0] == "api") return api(model, request);
  const std::string_view path =
      request.path == "/" ? std::string_view("/index.html") : std::string_view(request.path);
  for (const WebFile& file : web_files()) {
    if (file.path == path) {
      return http::Response{200, std::string(file.content_type), std::string(file.bytes), {}};
    }
  }
  return error_response(404, "not found");
}

// The waiting callback owns copies of the request and the reply, since the caller's may be gone
// when it runs, but it refers to the model, which must outlive it. A second run may wait again for
// another stage. If the model is cancelled first, `reply` is never called.
void handle(ArchiveModel& model, const http::Request& request, const http::Reply& reply) {
  Answer now = answer_now(model, request);
  if (auto* response = std::get_if<http::Response>(&now)) return reply(std::move(*response));
  // Asked again once the work is done, on the thread that did it.
  model.when_done(std::get<ArchiveModel::Stage>(now),
                  [&model, request, reply] { handle(model, request, reply); });
}

// `archives` must not be empty: whatever is not an archives path goes to the first one, including
// unparsed and malformed requests, which get their error there.
void handle(std::span<const ServedArchive> archives, const http::Request& request,
            const http::Reply& reply) {
  const auto& segments = request.segments;
  const bool asks_archives = request.unparsed_status == 0 && !request.malformed_target &&
                             segments.size() >= 2 && segments[0] == "api" &&
                             segments[1] == "archives";
  if (!asks_archives) return handle(*archives.front().model, request, reply);
  if (segments.size() == 2 || (segments.size() == 3 && segments[2].empty())) {
    ordered_json list = ordered_json::array();
    for (std::size_t k = 0; k < archives.size(); ++k) {
      const Archive& archive = archives[k].model->archive();
      list.push_back({{"index", k},
                      {"name", archives[k].name},
                      {"kind", std::string(to_string(archive.kind()))},
                      {"entries", archive.directory().size()}});
    }
    return reply(json({{"archives", std::move(list)}}));
  }
  std::size_t index = 0;
  const std::string& place = segments[2];
  const auto [end, error] = std::from_chars(place.data(), place.data() + place.size(), index);
  // "1x", "-1", an empty place as in "/api/archives//info", and an index past the last archive all
  // give the same 404.
  if (place.empty() || error != std::errc{} || end != place.data() + place.size() ||
      index >= archives.size()) {
    return reply(error_response(404, "no archive " + place + " (" +
                                         std::to_string(archives.size()) + " are served)"));
  }
  // Archive N's own path: "/api/archives/1/info" is its "/api/info".
  http::Request inner = request;
  // Removes positions 1 and 2: {"api", "archives", "1", "info"} becomes {"api", "info"}. `path`
  // keeps its old text, which does no harm as `api` routes by segments alone. `inner` may end with
  // this call, because a request that waits is copied.
  inner.segments.erase(inner.segments.begin() + 1, inner.segments.begin() + 3);
  handle(*archives[index].model, inner, reply);
}

}  // namespace brackwater_tool
