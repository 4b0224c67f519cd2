#pragma once
// Internal to the YAML reader (yaml::fast): the two ways it reads a document.
//
// libyaml is exact but costs about 70 µs on a typical note's front matter,
// more than the whole budget for reading a note. Front matter is nearly
// always the plain block layout the writer produces, so a direct reader of
// that layout goes first; it gives up (nullopt) on anything outside it
// (comments, tags, anchors, flow collections other than [] and {}, escapes,
// multi-line plain or quoted scalars, folded blocks, tabs, carriage returns,
// quoted keys, document markers) and libyaml reads the text instead. When it
// does not give up, its tape (yaml_tape.hpp) equals the tape of libyaml's
// Node, and its Node equals libyaml's, exactly, marks included; the fuzz
// target checks both on every input.

#include <cstddef>
#include <optional>
#include <string_view>

#include "codec/yaml.hpp"

namespace qm::codec::yaml::fast {

std::optional<Node> parse_simple_block(std::string_view text, std::size_t max_depth);
Result<Node> parse_with_libyaml(std::string_view text, const ParseOptions& options);

}  // namespace qm::codec::yaml::fast
