// patch: a new archive with files put in (from files, or a folder as extract
// writes it) and entries removed; every other entry copied as stored. The
// archive read stays as it is; the new one appears whole or not at all.

#include <CLI/CLI.hpp>

#include "brackwater_dat/mending.hpp"
#include "brackwater_dat/utils.hpp"
#include "command.hpp"
#include "escape.hpp"
#include "file_ids.hpp"
#include "interrupt.hpp"
#include "new_archive.hpp"
#include "progress.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// configure binds the command line to the fields below, some of it straight into options_; run
// adds the parsed ids and files and hands options_ to writer::patch.
class Patch final : public Command {
 public:
  void configure(CLI::App& app) override {
    add_destination_options(app, out_, options_.force);
    // Without allow_extra_args(false) a vector option takes further arguments too, so one --put
    // would swallow the words after it.
    app.add_option("--put", puts_, "put FILE's bytes in as entry ID (repeatable)")
        ->type_name("ID=FILE")
        ->allow_extra_args(false);
    app.add_option("--put-from", put_from_,
                   "put every file of DIR named by its hex id, as extract writes them")
        ->type_name("DIR");
    app.add_option("--remove", removes_, "leave entry ID out (repeatable)")
        ->type_name("ID")
        ->allow_extra_args(false);
    app.add_flag("--compress", options_.compress, "store put files LRS-compressed");
    app.add_option("--version", version_, "the version of put entries (else the old entry's)")
        ->type_name("N");
  }

  int run(Output& out, Invocation& in) override {
    for (const std::string& put : puts_) {
      const auto equals = put.find('=');
      // The first '=' splits, so a file name may hold more of them: "25000001=a=b" gives id
      // 25000001 and file "a=b". Without any '=', id is null and the test below ends before equals
      // + 1 is used.
      const auto id = equals == std::string::npos ? std::nullopt : parse_id(put.substr(0, equals));
      if (!id || equals + 1 == put.size()) {
        return usage_error("--put takes ID=FILE (an id in hex), not " + escape_controls(put));
      }
      options_.put.push_back({*id, path_of_argument(put.substr(equals + 1))});
    }
    if (!put_from_.empty()) {
      if (auto found = files_named_by_id(path_of_argument(put_from_)); !found) {
        return fail(found.error());
      } else {
        options_.put.insert(options_.put.end(), found->begin(), found->end());
      }
    }
    for (const std::string& remove : removes_) {
      const auto id = parse_id(remove);
      if (!id) return usage_error("--remove takes an id in hex, not " + escape_controls(remove));
      options_.remove.push_back(*id);
    }
    if (version_) options_.version = *version_;
    // A --put-from folder with no matching files adds no puts, so it ends here too unless
    // something else was asked for.
    if (options_.put.empty() && options_.remove.empty()) {
      return usage_error("nothing to patch: give --put, --put-from or --remove");
    }

    const std::filesystem::path destination = path_of_argument(out_);
    const Archive& archive = in.archive();
    Interrupts interrupts;
    std::stop_source halt;
    // A signal is passed on to halt, whose token the writer gets. Declared after halt, the
    // callback is unregistered before halt is destroyed.
    const std::stop_callback on_signal(interrupts.token(), [&] { halt.request_stop(); });
    // A replaced entry counts twice here, as an entry and as a put. With 100 entries, 3 puts of
    // which 2 replace, and 1 removal, the total is 103: 97 copies and 3 puts are written, and the
    // loop after the patch steps the other 3.
    Progress progress(archive.directory().size() + options_.put.size());
    options_.stop = halt.get_token();
    // The callback holds references to locals of run, so options_ must not be used for writing
    // once run has returned.
    options_.step = [&](std::uint64_t bytes) {
      progress.step(bytes);
      progress.tick();
    };
    const auto patched = writer::patch(archive, destination, options_);
    // What was never written (removed, left out, or replaced by a put, which
    // is counted once) counts as done.
    if (patched) {
      const std::size_t unwritten =
          patched->removed.size() + patched->left_out.size() + patched->replaced.size();
      for (std::size_t k = 0; k < unwritten; ++k) progress.step(0);
    }
    progress.finish();
    if (!patched) return write_failed(patched.error(), destination, interrupts);
    // Entries left out do not make the patch fail: each is reported with its reason, and the exit
    // code becomes 1 although the archive was written.
    for (const auto& [id, why] : patched->left_out) {
      fail(utils::hex8(id) + ": left out: " + escape_controls(why));
    }
    std::string line = "wrote " + printable(destination) + ": " +
                       std::to_string(patched->replaced.size()) + " replaced, " +
                       std::to_string(patched->added.size()) + " added, " +
                       std::to_string(patched->removed.size()) + " removed, " +
                       std::to_string(patched->copied) + " copied";
    if (!patched->left_out.empty()) {
      line += ", left out " + std::to_string(patched->left_out.size()) + " unreadable";
    }
    out.line(line);
    return patched->left_out.empty() ? 0 : 1;
  }

 private:
  static int usage_error(const std::string& message) {
    fail(message);
    return kUsageError;
  }

  // The files under `folder` (and its type folders) whose names are an id
  // in 8 hex digits, as extract names them; its ID.json files are not entries.
  static std::expected<std::vector<writer::Put>, std::string> files_named_by_id(
      const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<writer::Put> out;
    std::filesystem::recursive_directory_iterator walk(folder, error);
    if (error) return std::unexpected(printable(folder) + ": " + error.message());
    for (const auto& item : walk) {
      const std::string name = item.path().filename().string();
      // The length test passes over names such as 25000001.json (13 characters) before parse_id
      // sees them.
      if (!item.is_regular_file(error) || name.size() != 8) continue;
      if (const auto id = parse_id(name)) out.push_back({*id, item.path()});
    }
    // Directory iteration has no specified order, so the puts are brought into id order here.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }

  std::string out_;
  std::vector<std::string> puts_;
  std::string put_from_;
  std::vector<std::string> removes_;
  // Optional, so that version 0 can be told from no --version at all.
  std::optional<std::uint32_t> version_;
  writer::PatchOptions options_;
};

}  // namespace

std::unique_ptr<Command> make_patch() {
  return std::make_unique<Patch>();
}

}  // namespace brackwater_tool
