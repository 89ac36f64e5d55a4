#include "brackwater_dat/pass_options.hpp"

namespace brackwater_dat {

bool PassOptions::every_entry() const { return types.empty() && !ids && !stop_at_damage; }

}  // namespace brackwater_dat
