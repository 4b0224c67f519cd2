#pragma once
// Keeps a repeated log line from flooding the log: a line keyed by a name is
// written again only when its value changed or ten minutes passed.

#include <string_view>

namespace qm::log_gate {

/// Yes (and remembers the value and now) when the key is new, its value
/// changed, or 600 seconds passed since it last answered yes.
bool should_log(std::string_view key, std::string_view value);

}  // namespace qm::log_gate
