/*
 * Names damage levels in lowercase static text; a value that matches no case falls through to
 * "none".
 */
#include "brackwater_dat/verdict.hpp"

namespace brackwater_dat {

std::string_view to_string(Damage damage) {
  switch (damage) {
    case Damage::None:
      return "none";
    case Damage::Bytes:
      return "bytes";
    case Damage::Record:
      return "record";
    case Damage::Blocks:
      return "blocks";
  }
  return "none";
}

}  // namespace brackwater_dat
