#pragma once
// One-value lookups in the configuration on disk. A configuration that does
// not load gives none (false for the switch); the caller words its own
// message.

#include <optional>
#include <string>

namespace qm::config_service {

/// "quillmere_path" when it is not empty.
std::optional<std::string> quillmere_path();
/// "active_identity_id" as stored, the empty text included.
std::optional<std::string> active_identity_id();
/// Whether voice memos are captured, by the feature switches in force.
bool voice_memo_capture_enabled();

}  // namespace qm::config_service
