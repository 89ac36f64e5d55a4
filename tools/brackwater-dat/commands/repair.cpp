// repair: a new archive of every entry the check finds sound, their stored
// bytes as they are; the damaged ones are left out and listed as check lists
// them. The archive read stays as it is; the new one appears whole or not at all.

#include <CLI/CLI.hpp>

#include "brackwater_dat/mending.hpp"
#include "command.hpp"
#include "check_text.hpp"
#include "directory_summary.hpp"
#include "escape.hpp"
#include "interrupt.hpp"
#include "new_archive.hpp"
#include "progress.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

class Repair final : public Command {
 public:
  void configure(CLI::App& app) override {
    add_destination_options(app, out_, force_);
    app.add_flag("--lost", lost_,
                 "also what lost directory nodes hold, where it reads sound from blocks no one owns");
    app.add_flag("-q,--quiet", quiet_, "the summary line only, not each entry left out");
  }

  int run(Output& out, Invocation& in) override {
    const std::filesystem::path destination = path_of_argument(out_);
    const Archive& archive = in.archive();
    Interrupts interrupts;
    std::stop_source halt;
    const std::stop_callback on_signal(interrupts.token(), [&] { halt.request_stop(); });
    // Each entry is checked, then each sound one written.
    Progress progress(2 * archive.directory().size(), quiet_);
    const auto repaired = writer::repair(archive, destination,
                                         {.jobs = in.jobs,
                                          .lost = lost_,
                                          .force = force_,
                                          .stop = halt.get_token(),
                                          .tick = [&] { progress.tick(); },
                                          .step = [&](std::uint64_t bytes) {
                                            progress.step(bytes);
                                            progress.tick();
                                          }});
    // The entries left out were never written: they count as done.
    if (repaired) {
      for (std::size_t k = 0; k < repaired->check.damaged.size(); ++k) progress.step(0);
    }
    progress.finish();
    if (!repaired) return write_failed(repaired.error(), destination, interrupts);
    const ArchiveCheck& check = repaired->check;
    if (!quiet_) print_damaged_entries(out, check, archive.database());
    std::string line = "wrote " + std::to_string(repaired->kept) +
                       (repaired->kept == 1 ? " entry to " : " entries to ") +
                       printable(destination);
    if (!repaired->recovered.empty()) {
      line += ", " + std::to_string(repaired->recovered.size()) + " found in lost directory nodes";
    }
    if (!check.damaged.empty()) line += ", left out " + std::to_string(check.damaged.size()) + " damaged";
    const std::string directory = directory_summary(check.directory);
    out.line(line + directory);
    return check.damaged.empty() && directory.empty() ? 0 : 1;
  }

 private:
  std::string out_;
  bool force_ = false;
  bool quiet_ = false;
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<Command> make_repair() {
  return std::make_unique<Repair>();
}

}  // namespace brackwater_tool
