// verify: the parity run over the archive's DID mapper records, as the check
// executable runs it.

#include "brackwater_dat/for_each_index.hpp"
#include "brackwater_dat/parity_run.hpp"
#include "command.hpp"
#include "opening.hpp"
#include "progress.hpp"

namespace brackwater_tool {
namespace {

constexpr std::size_t kLongestComparedLine = 200;

class Verify final : public Command {
 public:
  void configure(CLI::App& app) override {
    operands_.add_to(app);
    add_jobs_option(app, jobs_);
  }

  int run(Output& out, std::vector<std::string> after_dashes) override {
    const auto operands = operands_.resolve(std::move(after_dashes));
    if (!operands) return operands.error();
    // An archive that does not open gets the one-line diagnosis, not the
    // parity run's debug form.
    const auto database = open_archive(operands->archive);
    if (!database) return 1;
    Progress progress(brackwater_dat::parity::did_mapper_ids(*database).size());
    const auto outcome = brackwater_dat::parity::run(
        *database, escape_controls(printable(operands->archive)), jobs_,
        {.step = [&] { progress.step(0); }, .tick = [&] { progress.tick(); }});
    progress.finish();
    if (const auto* summary = std::get_if<brackwater_dat::parity::Summary>(&outcome)) {
      out.line(summary->line());
      return 0;
    }
    const auto& failure = std::get<brackwater_dat::parity::Failure>(outcome);
    fail(escape_controls(failure.message));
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

 private:
  Operands operands_{"verify", Takes::Nothing};
  unsigned jobs_ = brackwater_dat::parallel::hardware_jobs();
};

}  // namespace

std::unique_ptr<Command> make_verify() {
  return std::make_unique<Verify>();
}

}  // namespace brackwater_tool
