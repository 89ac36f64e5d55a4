/*
 * Checks the motion command table and the functions that work on it: lookup of a name by id,
 * classification of an id, and the test for strict ordering. The first test classifies the whole
 * table and compares totals, which catches a rule that shifts entries from one class to another.
 * The second pins single ids where the class does not follow from the name, and the third feeds
 * small tables to the order check.
 */
#include <map>

#include "common/motion_command_names.hpp"
#include "helpers.hpp"

using namespace common::motion_command_names;
using C = MotionCommandClass;

TEST_CASE("classifying all 409 entries gives the known counts per class") {
  std::map<C, int> counts;
  for (const MotionCommand& command : MOTION_COMMAND_TABLE)
    ++counts[motion_command_class(command.id)];
  const std::map<C, int> expected = {
      {C::Invalid, 1},       {C::Stance, 18},     {C::Locomotion, 29},   {C::Turn, 4},
      {C::Jump, 1},          {C::Stop, 1},        {C::HoldKey, 2},       {C::Aim, 13},
      {C::MagicGesture, 15}, {C::Posture, 4},     {C::StateEmote, 36},   {C::QuickEmote, 49},
      {C::Action, 67},       {C::AttackHigh, 22}, {C::AttackMedium, 22}, {C::AttackLow, 22},
      {C::Misc, 103},
  };
  // A class appears in the map once an entry falls into it, so equality also demands that UiPanel,
  // absent from the expected map, gets none. The expected counts add up to 409.
  CHECK(counts == expected);
}

TEST_CASE("names and classes of ids at the edges of the rules") {
  struct Case {
    std::uint32_t id;
    std::optional<std::string_view> name;
    C cls;
  };
  // Ids without a name still get a class, such as 0x90001234 as UiPanel. Similar names can differ
  // in class: "StopTurning" is Stop but "Stop" is Locomotion, and "HighAttack" is Misc. The low
  // digits do not settle it either, as 0x1000019B is an Action and 0x8500019B a HoldKey.
  const std::vector<Case> cases = {
      {0x00000000, "Invalid", C::Invalid},        {0xDEADBEEF, std::nullopt, C::Misc},
      {0x10000000, std::nullopt, C::Action},      {0x40000000, std::nullopt, C::Locomotion},
      {0x90001234, std::nullopt, C::UiPanel},     {0x25000001, std::nullopt, C::Misc},
      {0x2000003A, "StopTurning", C::Stop},       {0x40000004, "Stop", C::Locomotion},
      {0x80000049, "Magic", C::Stance},           {0x1000006F, "MagicPowerUp01", C::Action},
      {0x1000006E, "SpinAttack", C::Action},      {0x100000CD, "SpecialAttack1", C::Action},
      {0x100000D0, "MissileAttack1", C::Action},  {0x1000005E, "BackhandHigh", C::Action},
      {0x1000005F, "BackhandMed", C::Action},     {0x10000060, "BackhandLow", C::Action},
      {0x0D0000B2, "HighAttack", C::Misc},        {0x0D0000B3, "MediumAttack", C::Misc},
      {0x0D0000B4, "LowAttack", C::Misc},         {0x4000001E, "AimLevel", C::Aim},
      {0x85000001, "HoldRun", C::HoldKey},        {0x8500019B, std::nullopt, C::HoldKey},
      {0x1000019B, "WoahDuplicate2", C::Action},  {0x10000058, "ThrustMed", C::AttackMedium},
      {0x10000194, "PunchSlowLow", C::AttackLow},
  };
  for (const Case& c : cases) {
    INFO(brackwater_dat::utils::hex8(c.id));
    CHECK(motion_command_name(c.id) == c.name);
    CHECK(motion_command_class(c.id) == c.cls);
  }
  // Holds for a different name and also when the id has no name.
  CHECK(motion_command_name(0x4000000C) != std::optional<std::string_view>("off"));
}

TEST_CASE("the order check names the first pair out of order") {
  const std::vector<MotionCommand> sorted = {{1, "A"}, {2, "B"}, {0x10, "C"}};
  CHECK_FALSE(first_order_violation(sorted).has_value());
  CHECK_FALSE(first_order_violation(MOTION_COMMAND_TABLE).has_value());

  // Equal neighbours count as a violation, because the order must be strict.
  const std::vector<MotionCommand> repeated = {{1, "A"}, {0x1F, "B"}, {0x1F, "C"}};
  CHECK(first_order_violation(repeated) ==
        "table not strictly sorted: 0x0000001F (B) >= 0x0000001F (C)");

  // There are two bad pairs, and the later one, 5 before 2, must not be reported. Ids compare as
  // unsigned: taken as signed, 0x80000000 would be negative and the pair with 1 would be named
  // instead.
  const std::vector<MotionCommand> misplaced = {{1, "A"}, {0x80000000, "Big"}, {5, "E"}, {2, "F"}};
  CHECK(first_order_violation(misplaced) ==
        "table not strictly sorted: 0x80000000 (Big) >= 0x00000005 (E)");
}
