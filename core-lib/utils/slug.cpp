/*
 * Checks slugs and makes them from free text. validate changes nothing but the outer white space
 * and refuses the rest, while slugify and slugify_ascii rewrite what they get. Neither of these
 * two limits the length, and slugify keeps '_', so a result of theirs can still fail validate.
 */
#include "utils/slug.hpp"

#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "base/unicode.hpp"

namespace qm::slug {

std::optional<std::string> validate(std::string_view text) {
  text = unicode::trim_white_space(text);
  // The length is measured after trimming, so 64 characters with spaces around them still pass.
  if (text.empty() || text.size() > kMaxSlugLength) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  if (text.front() == '-' || text.back() == '-' || text.find("--") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text);
}

std::string slugify(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Steps over a whole UTF-8 sequence, so that one character gives one '-'. A length of 0 counts
    // as one byte, or the loop would never end.
    std::size_t length = c < 0x80 ? 1 : unicode::utf8_sequence_length(text, i);
    if (length == 0) length = 1;
    char mapped = '-';
    if (c >= 'A' && c <= 'Z')
      mapped = static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      mapped = static_cast<char>(c);
    // A '-' is added only after some other character: "A & b" gives "a-b".
    if (mapped != '-' || (!out.empty() && out.back() != '-')) out += mapped;
    i += length;
  }
  while (!out.empty() && out.back() == '-')
    out.pop_back();
  return out;
}

namespace {

// One transliterator per thread: ICU's are not safe to share.
const icu::Transliterator* to_ascii() {
  // A failed creation is kept as null for the thread's life; slugify_ascii then treats characters
  // outside ASCII as separators.
  thread_local std::unique_ptr<icu::Transliterator> t = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
        "Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return t.get();
}

struct SlugBuilder {
  std::string out;
  // Starting as true keeps a leading separator out of the slug.
  bool after_hyphen = true;  // the start counts as one

  void ascii(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      after_hyphen = false;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      after_hyphen = false;
    } else if (!after_hyphen) {
      out += '-';
      after_hyphen = true;
    }
  }
};

}  // namespace

std::string slugify_ascii(std::string_view name) {
  SlugBuilder slug;
  auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // Composed first: "e" and a combining diaeresis are one "ë".
  UErrorCode status = U_ZERO_ERROR;
  if (const auto* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
    // If composing fails, the text is used as it came.
    auto composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(composed);
  }
  const icu::Transliterator* translit = to_ascii();
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    // Moves by code point, so a surrogate pair is read as one character.
    const int32_t next = text.moveIndex32(i, 1);
    if (c < 0x80) {
      slug.ascii(static_cast<char>(c));
    } else {
      // Each character is transliterated by itself; "Ж" becomes "Zh", whose letters pass through
      // the builder as "zh".
      icu::UnicodeString one(c);
      if (translit) translit->transliterate(one);
      std::string latin;
      one.toUTF8String(latin);
      bool any = false;
      for (char ch : latin)
        if (static_cast<unsigned char>(ch) < 0x80) {
          slug.ascii(ch);
          any = true;
        }
      // A combining mark left alone transliterates to nothing.
      if (!any && !latin.empty()) slug.ascii('-');
    }
    i = next;
  }
  // The builder never writes two hyphens in a row, so removing one is enough.
  if (!slug.out.empty() && slug.out.back() == '-') slug.out.pop_back();
  // A member is not moved implicitly on return; without the move it would be copied.
  return std::move(slug.out);
}

}  // namespace qm::slug
