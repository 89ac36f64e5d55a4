// The three vocabulary checks of the check executable.

#include <catch2/catch.hpp>

#include "motion_command_names.hpp"

namespace Catch {
// An optional name shows as present with its text, or as absent.
template <>
struct StringMaker<std::optional<std::string_view>> {
  static std::string convert(const std::optional<std::string_view>& name) {
    return name ? "present(\"" + std::string(*name) + "\")" : std::string("absent");
  }
};
}  // namespace Catch

namespace common::motion_command_names::tests {

TEST_CASE("common::motion_command_names::tests::table_is_strictly_sorted_for_binary_search") {
  if (const auto violation = first_order_violation(MOTION_COMMAND_TABLE)) FAIL(*violation);
}

TEST_CASE("common::motion_command_names::tests::lookup_known_commands") {
  const std::optional<std::string_view> absent;
  REQUIRE(motion_command_name(0x8000003D) == std::optional<std::string_view>("NonCombat"));
  REQUIRE(motion_command_name(0x4000000C) == std::optional<std::string_view>("Off"));
  REQUIRE(motion_command_name(0x45000005) == std::optional<std::string_view>("WalkForward"));
  REQUIRE(motion_command_name(0x44000007) == std::optional<std::string_view>("RunForward"));
  REQUIRE(motion_command_name(0x6500000D) == std::optional<std::string_view>("TurnRight"));
  REQUIRE(motion_command_name(0x2500003B) == std::optional<std::string_view>("Jump"));
  REQUIRE(motion_command_name(0x10000186) == std::optional<std::string_view>("AttackHigh4"));
  REQUIRE(motion_command_name(0xDEADBEEF) == absent);
}

TEST_CASE("common::motion_command_names::tests::classify_known_commands") {
  using C = MotionCommandClass;
  REQUIRE(motion_command_class(0x8000003D) == C::Stance);
  REQUIRE(motion_command_class(0x45000005) == C::Locomotion);
  REQUIRE(motion_command_class(0x6500000D) == C::Turn);
  REQUIRE(motion_command_class(0x2500003B) == C::Jump);
  REQUIRE(motion_command_class(0x4000001E) == C::Aim);
  REQUIRE(motion_command_class(0x4000002B) == C::MagicGesture);
  REQUIRE(motion_command_class(0x10000186) == C::AttackHigh);
  REQUIRE(motion_command_class(0x10000187) == C::AttackMedium);
  REQUIRE(motion_command_class(0x10000188) == C::AttackLow);
  REQUIRE(motion_command_class(0x1000011F) == C::AttackLow);
  REQUIRE(motion_command_class(0x10000121) == C::AttackHigh);
  REQUIRE(motion_command_class(0x10000185) == C::Action);
}

}  // namespace common::motion_command_names::tests
