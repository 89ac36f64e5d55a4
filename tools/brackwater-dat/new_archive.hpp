#pragma once
// What the commands that write a new archive (repair, patch) share: the
// destination's options and the line a failed write ends with.

#include <filesystem>
#include <string>

#include "brackwater_dat/writer.hpp"
#include "interrupt.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace brackwater_tool {

/// `-o,--out FILE` (required) and `-f,--force`.
void add_destination_options(CLI::App& app, std::string& out, bool& force);

/// Prints why the write failed and gives the status: for a stop, "stopped;
/// B.dat was not written" and the status of the signal that asked for it.
int write_failed(const brackwater_dat::writer::WriteError& error,
                 const std::filesystem::path& destination, const Interrupts& interrupts);

}  // namespace brackwater_tool
