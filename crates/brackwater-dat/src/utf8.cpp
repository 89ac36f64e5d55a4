/*
 * Forwards the public UTF-8 check to the shared text helper.
 */
#include "brackwater_dat/utf8.hpp"

#include "text.hpp"

namespace brackwater_dat::utils {

bool is_valid_utf8(std::string_view bytes) {
  return text::is_valid_utf8(bytes);
}

}  // namespace brackwater_dat::utils
