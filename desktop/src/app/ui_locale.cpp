/*
 * Picks the display language from the vault's config.json, turning to the caller's tag only when
 * the file yields no usable locale.
 */
#include "app/ui_locale.hpp"

#include "codec/codec.hpp"
#include "utils/file_text.hpp"

namespace qm::ui_locale {

std::optional<std::string> configured_locale(const std::filesystem::path& vault) {
  auto text = file_text::read_all(vault / ".quillmere" / "config.json");
  if (!text) return std::nullopt;
  auto value = codec::parse_json_value(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("locale");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

i18n::Locale choose(const std::filesystem::path& vault, const std::optional<std::string>& tag) {
  // A configured text that parse_locale_tag rejects falls through to the tag, just as a missing
  // one does.
  if (auto configured = configured_locale(vault))
    if (auto ui = i18n::parse_locale_tag(*configured)) return i18n::locale_of(*ui);
  return i18n::locale_or_english(tag.value_or("en"));
}

}  // namespace qm::ui_locale
