#pragma once
// JSON documents that belong to other programs (an agent's settings file, the
// editor's list of plug-ins): read and written with their object members in
// the order the file has them, so that changing one entry keeps the rest of
// the person's file as it was.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/codec.hpp"

namespace qm::codec {

/// Strict JSON text to a value tree that keeps the members' order; a member
/// given twice keeps its first place and its last value.
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);
/// The tree as JSON text, members in their order; pretty is two-space
/// indented, no final newline.
std::string write_ordered_json(const nlohmann::ordered_json& value,
                               JsonStyle style = JsonStyle::Compact);

}  // namespace qm::codec
