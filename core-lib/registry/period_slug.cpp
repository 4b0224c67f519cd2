/*
 * Tells by shape alone whether a text names a year, a month or a quarter.
 */
#include "registry/period_slug.hpp"

namespace qm::registry {

bool is_period_slug(std::string_view text) {
  auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  // Fixing the length first keeps every index below inside the text.
  if (text.size() != 4 && text.size() != 7) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!digit(i)) return false;
  if (text.size() == 4) return true;
  if (text[4] != '-') return false;
  return (digit(5) && digit(6)) || ((text[5] == 'Q' || text[5] == 'q') && digit(6));
}

}  // namespace qm::registry
