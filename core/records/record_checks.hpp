#pragma once
// Checks of texts that request records carry and that later become folder
// names, file names or session names. Each record's own check function
// calls these, so a route that reads the record is safe by construction.

#include <string_view>

namespace qm::record_checks {

/// 1 to 64 characters of a-z, 0-9 and "-", not beginning or ending with "-",
/// without "--".
bool is_slug(std::string_view text);

/// A period: "YYYY", "YYYY-MM" or "YYYY-Qn" ("q" accepted), digits only
/// where the form has them.
bool is_period_slug(std::string_view text);

/// A single path component: not empty, not "." or "..", no "/" or "\\", no
/// NUL.
bool is_plain_file_name(std::string_view text);

/// Nothing but Unicode white space (the empty text included).
bool is_blank(std::string_view text);

}  // namespace qm::record_checks
