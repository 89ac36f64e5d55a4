// The library's C interface for WebAssembly: what the page's Web Worker and
// the npm package call. Every answer is a block the caller frees with
// `bw_free`: a 32-bit status (0: done, 1: refused), a 32-bit length, then
// that many bytes: the answer (JSON, or a file's bytes), or, when refused,
// {"kind": ..., "message": ...} as JSON. The JSON is the tool's own: `info
// --json`, `ls -l --json`, `did-mapper --json` and `check --json` give the
// same documents.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/utils.hpp"
#include "answer.hpp"
#include "host_opening.hpp"
#include "records_json.hpp"

using namespace brackwater_dat;
using brackwater_wasm::answer;
using nlohmann::ordered_json;

// The stack protector of the builtins library wants these; the module has
// no other way to end than a trap.
extern "C" {
std::uintptr_t __stack_chk_guard = 0x5c3e1a9d;
[[noreturn]] void __stack_chk_fail() { __builtin_trap(); }
}

namespace {

std::uint8_t* json_answer(const ordered_json& document) {
  const std::string text = document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  return answer(0, text.data(), text.size());
}

std::uint8_t* refusal(std::string_view kind, const std::string& message) {
  const std::string text =
      ordered_json{{"kind", kind}, {"message", message}}.dump(-1, ' ', false,
                                                               ordered_json::error_handler_t::replace);
  return answer(1, text.data(), text.size());
}

std::uint8_t* refusal(const DatError& error) {
  return refusal(to_string(error.kind()), describe(error));
}

}  // namespace

BW_EXPORT(bwm_alloc) void* bwm_alloc(std::uint32_t size) {
  return std::malloc(size == 0 ? 1 : size);
}


/// Opens the host's file `file`, which it calls `name` (UTF-8, `name_size`
/// bytes) and found to be of `kind` (a `FileKind` as its number), as the
/// tool opens a path; the answer's bytes are the archive's handle (4 bytes)
/// when done, then the magic warning's text, if any.
BW_EXPORT(bwm_open) std::uint8_t* bwm_open(std::uint32_t file, std::uint32_t kind, const char* name,
                                         std::uint32_t name_size) {
  auto opened = brackwater_wasm::open_host_archive(file, kind, std::string_view(name, name_size));
  if (!opened) return refusal(opened.error().kind, opened.error().message);
  auto* archive = new Archive(std::move(opened->archive));
  const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(archive));
  std::string bytes(reinterpret_cast<const char*>(&handle), 4);
  bytes += opened->warning.value_or("");
  return answer(0, bytes.data(), bytes.size());
}

BW_EXPORT(bwm_close) void bwm_close(Archive* archive) {
  delete archive;
}

/// `info --json`.
BW_EXPORT(bwm_info) std::uint8_t* bwm_info(const Archive* archive) {
  return json_answer(brackwater_tool::info_json(archive->database()));
}

/// `ls -l --json`: every entry with its expanded size (null where the judge
/// finds its bytes or its blocks damaged), then the total.
BW_EXPORT(bwm_entries) std::uint8_t* bwm_entries(const Archive* archive) {
  return json_answer(brackwater_tool::listing_json(*archive));
}

/// `cat`: file `id`'s bytes, where the judge finds them sound.
BW_EXPORT(bwm_read) std::uint8_t* bwm_read(const Archive* archive, std::uint32_t id) {
  const auto read = archive->read(id);
  if (!read) return refusal(read.error());
  return answer(0, read->bytes.data(), read->bytes.size());
}

/// `did-mapper --json`: record `id`, decoded exactly; with `raw`, as
/// `did-mapper --json --raw`, each text's stored bytes in hex beside it.
BW_EXPORT(bwm_record) std::uint8_t* bwm_record(const Archive* archive, std::uint32_t id,
                                             std::uint32_t raw) {
  const auto read =
      archive->record(id, false, raw != 0 ? RecordTexts::AlsoRaw : RecordTexts::Decoded);
  if (!read) return refusal("DidMapper", read.error().message);
  const DidMapperRawTexts* texts = read->raw_texts ? &*read->raw_texts : nullptr;
  return json_answer(brackwater_tool::did_mapper_json(read->record, texts));
}

/// `check --json`, on one thread.
BW_EXPORT(bwm_check) std::uint8_t* bwm_check(const Archive* archive) {
  const ArchiveCheck found = archive->check(PassOptions{.jobs = 1});
  return json_answer(brackwater_tool::check_json(found, archive->database()));
}
