#pragma once
// The file name under which a file attached to an answer is kept.

#include <string>
#include <string_view>

namespace qm::answer_attachment {

/// "<prefix>-<name>": the attachment's own file name made safe (letters,
/// digits, "." and "_" kept, runs of anything else one "-"), at most 80
/// characters with its extension kept, "file" when nothing is left.
std::string attachment_file_name(std::string_view path, std::string_view prefix);

}  // namespace qm::answer_attachment
