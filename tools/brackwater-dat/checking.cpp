// verify and check: the parity run over the archive's DID mapper records, and
// a strict read of every entry, the counterpart of `unzip -t`.

#include <nlohmann/json.hpp>

#include "archive.hpp"
#include "commands.hpp"
#include "did_mapper_parity/run.hpp"
#include "parallel.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

namespace {

// Measured in bytes and before the cut marker is added: a 500-byte comparison prints as 200 bytes
// plus the 10 of " ... (cut)".
constexpr std::size_t kLongestComparedLine = 200;

// What is wrong with one entry, or nothing when it reads exactly (and, for a
// DID mapper record, decodes exactly).
std::optional<std::string> damage_of(const DatDatabase& database, const DatFileEntry& entry,
                                     DatKind kind, std::vector<std::uint8_t>& bytes) {
  // `bytes` is scratch space that the read fills and the decoder below then uses, so calls running
  // at the same time each need a buffer of their own.
  const auto read = database.get_file_exact(entry.id, bytes);
  if (!read) return describe(read.error(), /*with_file_id=*/false);
  // For other types the exact read is the whole test. The archive's kind is passed along with the
  // id because the type is worked out from both.
  if (DatFileType::from_id_in_dat(entry.id, kind) != DatFileType::DidMapper) return std::nullopt;
  const auto record = did_mapper_parity::decode_exact(entry.id, bytes);
  if (!record) return record.error().message;
  return std::nullopt;
}

}  // namespace

// Hands the whole comparison to `did_mapper_parity::run` and turns its outcome into output: a
// summary goes to `out` with status 0, a failure to the error side with status 1.
int verify(Output& out, const std::filesystem::path& archive, unsigned jobs) {
  const auto outcome = did_mapper_parity::run(archive, escape_controls(archive.string()), jobs);
  if (const auto* summary = std::get_if<did_mapper_parity::Summary>(&outcome)) {
    out.line(summary->line());
    return 0;
  }
  const auto& failure = std::get<did_mapper_parity::Failure>(outcome);
  fail(failure.message);
  // Not every failure comes from comparing two values, so the second line is printed when a pair
  // is present.
  if (failure.compared) {
    std::string compared = "  actual " + std::to_string(failure.compared->first) + ", expected " +
                           std::to_string(failure.compared->second);
    if (compared.size() > kLongestComparedLine) {
      compared.resize(kLongestComparedLine);
      compared += " ... (cut)";
    }
    std::fputs((compared + "\n").c_str(), stderr);
  }
  return 1;
}

int check(Output& out, const std::filesystem::path& archive, bool json, unsigned jobs) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  const DatKind kind = dat_kind_of(database->header());
  const auto entries = sorted_entries(*database, std::nullopt);
  struct Damaged {
    std::uint32_t id;
    std::string what;
  };
  // One slot per entry, made before the threads start: each task writes just its own element, so
  // no lock is needed and the vector never reallocates under them.
  std::vector<std::optional<std::string>> damages(entries.size());
  for_each_index(
      entries.size(), jobs,
      [&](std::size_t i, std::vector<std::uint8_t>& bytes) {
        damages[i] = damage_of(*database, entries[i], kind, bytes);
      },
      [] {});
  std::vector<Damaged> damaged;
  // Walking the slots by index keeps the report in ascending id order, whichever thread finished
  // first.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (damages[i]) damaged.push_back({entries[i].id, *damages[i]});
  }

  if (json) {
    ordered_json list = ordered_json::array();
    for (const Damaged& d : damaged) {
      list.push_back({{"id", hex8(d.id)}, {"type", type_name(*database, d.id)}, {"error", d.what}});
    }
    out.line(ordered_json{{"entries", entries.size()}, {"damaged", list}}.dump(2));
  } else {
    char head[32];
    for (const Damaged& d : damaged) {
      // `snprintf` bounds the text to 31 characters; an 8-digit id, two spaces, the padded type
      // and a space normally take 23.
      std::snprintf(head, sizeof head, "%s  %-12s ", hex8(d.id).c_str(),
                    type_name(*database, d.id).c_str());
      out.line(head + d.what);
    }
    out.line(std::to_string(entries.size()) + " entries, " + std::to_string(damaged.size()) +
             " damaged");
  }
  return damaged.empty() ? 0 : 1;
}

}  // namespace brackwater_tool
