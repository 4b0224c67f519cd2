#pragma once
// Which characters are letters or digits by the Unicode character database,
// for the rules that keep names made of them (front-matter keys, file names).

namespace qm::unicode_letters {

/// Whether the code point is alphabetic or numeric (Unicode properties).
bool is_alphanumeric(char32_t c);
/// Whether the code point is alphabetic (Unicode property).
bool is_alphabetic(char32_t c);

}  // namespace qm::unicode_letters
