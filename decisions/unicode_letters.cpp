/*
 * Answers from ICU's character data; numeric means any number category, so "½" is alphanumeric but
 * not alphabetic.
 */
#include "decisions/unicode_letters.hpp"

#include <unicode/uchar.h>

namespace qm::unicode_letters {

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(code) & U_GC_N_MASK) != 0;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

}  // namespace qm::unicode_letters
