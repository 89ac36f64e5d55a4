/*
 * Turns 32-bit motion command ids into names and classes. The name lookup is a binary search over
 * MOTION_COMMAND_TABLE, so it can be relied on only while the table's ids strictly ascend, which
 * first_order_violation tests. The classifier settles a few ids outright, then tries name
 * prefixes, then falls back to the top byte, so its answers depend on the lookup too.
 */
#include "motion_command_names.hpp"

#include <algorithm>

#include "brackwater_dat/utils.hpp"

namespace common::motion_command_names {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Top byte 0x10: an attack word, then a height word, decides the class.
MotionCommandClass attack_class(std::optional<std::string_view> name) {
  if (!name) return MotionCommandClass::Action;
  const bool attack = contains(*name, "Attack") || contains(*name, "Slash") ||
                      contains(*name, "Thrust") || contains(*name, "Punch") ||
                      contains(*name, "Kick");
  if (!attack) return MotionCommandClass::Action;
  // The first height word found wins, in the order High, Med, Low; "AttackHigh4" gives AttackHigh.
  // An attack word without a height word stays a plain Action.
  if (contains(*name, "High")) return MotionCommandClass::AttackHigh;
  if (contains(*name, "Med")) return MotionCommandClass::AttackMedium;
  if (contains(*name, "Low")) return MotionCommandClass::AttackLow;
  return MotionCommandClass::Action;
}

}  // namespace

std::string_view to_string(MotionCommandClass value) {
  // The enumerator's numeric value is the index, so this list must keep the order of the enum and
  // grow with it.
  static constexpr std::array<std::string_view, 18> kNames = {
      "Invalid", "Stance", "Locomotion",   "Turn",         "Jump",       "Stop",
      "HoldKey", "Aim",    "MagicGesture", "Posture",      "StateEmote", "QuickEmote",
      "UiPanel", "Action", "AttackHigh",   "AttackMedium", "AttackLow",  "Misc",
  };
  return kNames[static_cast<std::size_t>(value)];
}

std::ostream& operator<<(std::ostream& out, MotionCommandClass value) {
  return out << to_string(value);
}

std::optional<std::string_view> motion_command_name(std::uint32_t id) {
  const auto it = std::lower_bound(
      MOTION_COMMAND_TABLE.begin(), MOTION_COMMAND_TABLE.end(), id,
      [](const MotionCommand& entry, std::uint32_t wanted) { return entry.id < wanted; });
  // lower_bound gives the first id not below the wanted one, which for an absent id is a larger
  // entry or the end. The end test must come first, since end cannot be dereferenced.
  if (it == MOTION_COMMAND_TABLE.end() || it->id != id) return std::nullopt;
  return it->name;
}

MotionCommandClass motion_command_class(std::uint32_t id) {
  using C = MotionCommandClass;
  if (id == 0) return C::Invalid;
  // Matched as a whole id, because its top byte 0x25 has no case below and would give Misc.
  if (id == 0x2500003B) return C::Jump;
  const std::uint32_t top = id >> 24;
  if (top == 0x20) return C::Stop;
  const auto name = motion_command_name(id);
  // The prefix tests must precede the switch: 0x4000001E is an Aim command, but its top byte 0x40
  // alone would make it Locomotion.
  if (name && name->starts_with("Aim")) return C::Aim;
  if (name && name->starts_with("Magic") && top == 0x40) return C::MagicGesture;
  switch (top) {
    case 0x80:
      return C::Stance;
    case 0x85:
      return C::HoldKey;
    case 0x40:
    case 0x44:
    case 0x45:
      return C::Locomotion;
    case 0x65:
      return C::Turn;
    case 0x41:
      return C::Posture;
    case 0x43:
      return C::StateEmote;
    case 0x13:
      return C::QuickEmote;
    case 0x90:
      return C::UiPanel;
    case 0x10:
      return attack_class(name);
    default:
      return C::Misc;
  }
}

std::optional<std::string> first_order_violation(std::span<const MotionCommand> table) {
  using brackwater_dat::utils::hex8;
  // Starting at 1 lets empty and one-entry tables pass. Equal neighbours count as a violation,
  // just like descending ones.
  for (std::size_t i = 1; i < table.size(); ++i) {
    const MotionCommand& earlier = table[i - 1];
    const MotionCommand& later = table[i];
    if (earlier.id < later.id) continue;
    return "table not strictly sorted: 0x" + hex8(earlier.id) + " (" + std::string(earlier.name) +
           ") >= 0x" + hex8(later.id) + " (" + std::string(later.name) + ")";
  }
  return std::nullopt;
}

}  // namespace common::motion_command_names
