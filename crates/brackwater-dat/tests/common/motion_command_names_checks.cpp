// The three vocabulary checks of the check executable.

#include <catch2/catch.hpp>

#include "motion_command_names.hpp"

namespace Catch {
// An optional name shows as present with its text, or as absent.
template <>
struct StringMaker<std::optional<std::string_view>> {
  // Both forms stay distinct in a failed comparison: a present but empty name prints as
  // present(""), not as absent.
  static std::string convert(const std::optional<std::string_view>& name) {
    return name ? "present(\"" + std::string(*name) + "\")" : std::string("absent");
  }
};
}  // namespace Catch

namespace common::motion_command_names::tests {

TEST_CASE("common::motion_command_names::tests::table_is_strictly_sorted_for_binary_search") {
  // The violation text names both neighbours with their ids, so a failure shows which two entries
  // to reorder.
  if (const auto violation = first_order_violation(MOTION_COMMAND_TABLE)) FAIL(*violation);
}

TEST_CASE("common::motion_command_names::tests::lookup_known_commands") {
  // The last row is an id the table lacks; it equals its expectation only if the lookup returns
  // nullopt, not the name of a neighbouring entry.
  const struct {
    std::uint32_t id;
    std::optional<std::string_view> name;
  } rows[] = {
      {0x8000003D, "NonCombat"},   {0x4000000C, "Off"},        {0x45000005, "WalkForward"},
      {0x44000007, "RunForward"},  {0x6500000D, "TurnRight"},  {0x2500003B, "Jump"},
      {0x10000186, "AttackHigh4"}, {0xDEADBEEF, std::nullopt},
  };
  for (const auto& row : rows) REQUIRE(motion_command_name(row.id) == row.name);
}

TEST_CASE("common::motion_command_names::tests::classify_known_commands") {
  using C = MotionCommandClass;
  // Several rows share a top byte but differ in class, which pins the order of the classifier's
  // tests: 0x4000001E and 0x4000002B must be caught by name before 0x40 means Locomotion. The 0x10
  // rows cover the three heights and, with 0x10000185, the Action fallback.
  const struct {
    std::uint32_t id;
    MotionCommandClass expected;
  } rows[] = {
      {0x8000003D, C::Stance},     {0x45000005, C::Locomotion},   {0x6500000D, C::Turn},
      {0x2500003B, C::Jump},       {0x4000001E, C::Aim},          {0x4000002B, C::MagicGesture},
      {0x10000186, C::AttackHigh}, {0x10000187, C::AttackMedium}, {0x10000188, C::AttackLow},
      {0x1000011F, C::AttackLow},  {0x10000121, C::AttackHigh},   {0x10000185, C::Action},
  };
  for (const auto& row : rows) REQUIRE(motion_command_class(row.id) == row.expected);
}

}  // namespace common::motion_command_names::tests
