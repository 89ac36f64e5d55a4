// verify: the parity run over the archive's DID mapper records, as the check
// executable runs it.

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/parity_run.hpp"
#include "brackwater_dat/utils.hpp"
#include "command.hpp"
#include "progress.hpp"

namespace brackwater_tool {
namespace {

constexpr std::size_t kLongestComparedLine = 200;

class Verify final : public Command {
 public:
  // An archive that does not open gets the one-line diagnosis (the
  // dispatcher opens it), not the parity run's debug form.
  int run(Output& out, Invocation& in) override {
    const brackwater_dat::DatDatabase* database = &in.archive().database();
    Progress progress(brackwater_dat::parity::did_mapper_ids(*database).size());
    const auto outcome = brackwater_dat::parity::run(
        *database, escape_controls(printable(in.path())), in.jobs,
        {.step = [&] { progress.step(0); }, .tick = [&] { progress.tick(); }});
    progress.finish();
    if (const auto* summary = std::get_if<brackwater_dat::parity::Summary>(&outcome)) {
      out.line(summary->line());
      out.line("Read leniently, decoded exactly; brackwater-dat check gives the strict verdict.");
      return 0;
    }
    const auto& failure = std::get<brackwater_dat::parity::Failure>(outcome);
    fail(escape_controls(failure.message));
    if (failure.compared) {
      const auto number = [&](std::uint64_t value) {
        return failure.compared_ids ? "0x" + brackwater_dat::utils::hex(value, 8)
                                    : std::to_string(value);
      };
      std::string compared = "  actual " + number(failure.compared->first) + ", expected " +
                             number(failure.compared->second);
      if (compared.size() > kLongestComparedLine) {
        compared.resize(kLongestComparedLine);
        compared += " ... (cut)";
      }
      std::fputs((compared + "\n").c_str(), stderr);
    }
    return 1;
  }

 private:
};

}  // namespace

std::unique_ptr<Command> make_verify() {
  return std::make_unique<Verify>();
}

}  // namespace brackwater_tool
