// The check executable: the DID mapper parity run and the three vocabulary
// checks, under the unit-test runner.

#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>
#include <iostream>

#include "brackwater_dat/parity_run.hpp"
#include "brackwater_dat/utils.hpp"

TEST_CASE("all_retail_did_mappers_parse") {
  const auto outcome = brackwater_dat::parity::run(brackwater_dat::utils::get_portal_dat_path());
  if (std::holds_alternative<brackwater_dat::parity::Skipped>(outcome)) {
    std::cout << brackwater_dat::parity::kSkipLine << '\n';
    return;
  }
  if (const auto* summary = std::get_if<brackwater_dat::parity::Summary>(&outcome)) {
    std::cout << summary->line() << '\n';
    return;
  }
  const auto& failure = std::get<brackwater_dat::parity::Failure>(outcome);
  if (failure.compared) {
    INFO(failure.message);
    const auto [actual, expected] = *failure.compared;
    REQUIRE(actual == expected);
  }
  FAIL(failure.message);
}
