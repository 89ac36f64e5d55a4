/*
 * Tells whether options narrow or cut short a pass; `read_gives` replaces a `Verdict`.
 */
#include "brackwater_dat/pass_options.hpp"

namespace brackwater_dat {

bool PassOptions::every_entry() const { return types.empty() && !ids && !stop_at_damage; }

PassGives PassOptions::read_as() const {
  return gives == PassGives::Verdict ? read_gives : gives;
}

}  // namespace brackwater_dat
