#pragma once
// The locale in which the application's screens and dialogs show their
// texts: the vault's configured "locale" when it names one, else the
// language the page or the system reports, else English.

#include <filesystem>
#include <optional>
#include <string>

#include "decisions/i18n.hpp"

namespace qm::ui_locale {

/// The configured "locale" of the vault's config.json (<vault>/.quillmere);
/// none when the file, the key or a text is missing.
std::optional<std::string> configured_locale(const std::filesystem::path& vault);

/// The configured locale when i18n accepts it; otherwise `tag` (or "en").
/// Never fails.
i18n::Locale choose(const std::filesystem::path& vault, const std::optional<std::string>& tag);

}  // namespace qm::ui_locale
