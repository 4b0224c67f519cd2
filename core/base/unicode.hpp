#pragma once
// Small Unicode text helpers on UTF-8 strings.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::unicode {

/// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

/// The text without the Unicode White_Space characters at either end. Bytes
/// that are not valid UTF-8 count as text, never as space.
std::string_view trim_white_space(std::string_view text);
/// The text without the Unicode White_Space characters at either end, or
/// none when there is no text or nothing is left of it.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text);
/// The text as it is, or none when there is no text or it is nothing but
/// Unicode White_Space.
std::optional<std::string> unless_blank(const std::optional<std::string>& text);
/// The text without the Unicode White_Space characters at its start.
std::string_view trim_white_space_start(std::string_view text);
/// The text without the Unicode White_Space characters at its end.
std::string_view trim_white_space_end(std::string_view text);

/// Length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4), or
/// 0 when the bytes there are ill-formed: a stray or unknown byte, an overlong
/// form, a surrogate, a code point above U+10FFFF, a sequence cut short.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

/// The code point of the well-formed sequence of `length` bytes at `pos` (as
/// utf8_sequence_length found it).
/// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

char32_t decode_utf8(std::string_view bytes, std::size_t pos, std::size_t length);

/// Appends the UTF-8 form of a code point (U+10FFFF at most).
void append_utf8(std::string& out, char32_t code_point);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, no
/// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The number of Unicode scalar values of valid UTF-8 text (lead bytes).
std::size_t scalar_count(std::string_view text);
/// The first `n` scalar values of valid UTF-8 text (all of it when shorter).
std::string_view first_scalars(std::string_view text, std::size_t n);

/// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

/// The path as UTF-8 text for messages, keys and stored values, each
/// ill-formed sequence replaced by U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

/// The runs of characters between Unicode White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view text);

/// The text lower-cased character by character (Unicode case mapping; "İ"
/// becomes "i̇" and a final capital sigma "ς"). Bytes that are not valid
/// UTF-8 are kept as they are.
std::string to_lower(std::string_view text);

}  // namespace qm::unicode
