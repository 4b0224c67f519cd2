/*
 * Turns one embedded text file into a list of tool names with their descriptions and answers
 * lookups from it. The first lookup or listing parses the file; later calls share that static
 * list, whose entries are views into the embedded text, not copies.
 */
#include "mcp/tool_descriptions.hpp"

#include <string>
#include <utility>

#include "mcp/embedded_tool_texts.hpp"

namespace qm::tool_descriptions {
namespace {

constexpr std::string_view kFile = "tool_descriptions.md";
constexpr std::string_view kHeading = "## ";

using Descriptions = std::vector<std::pair<std::string_view, std::string_view>>;

// A tool's text runs from its heading line to the next heading; the blank
// lines around it belong to the layout of the file, not to the text.
Descriptions parse(std::string_view file) {
  Descriptions out;
  // The leading newline keeps a ## in the middle of a line from counting as a heading. A heading
  // at the very start of the file has no newline before it, hence the separate test below.
  const std::string next_heading = "\n" + std::string(kHeading);
  std::size_t at = file.starts_with(kHeading) ? 0 : file.find(next_heading);
  while (at != std::string_view::npos) {
    if (file[at] == '\n') ++at;
    const std::size_t name_start = at + kHeading.size();
    std::size_t name_end = file.find('\n', name_start);
    if (name_end == std::string_view::npos) name_end = file.size();
    // Searching from the newline that ends the heading line gives "## one\n## two" an empty text
    // for one; starting a character later would swallow two.
    const std::size_t next = file.find(next_heading, name_end);
    std::string_view text = file.substr(name_end, (next == std::string_view::npos ? file.size() : next) - name_end);
    while (!text.empty() && text.front() == '\n')
      text.remove_prefix(1);
    while (!text.empty() && text.back() == '\n')
      text.remove_suffix(1);
    out.emplace_back(file.substr(name_start, name_end - name_start), text);
    at = next;
  }
  return out;
}

const Descriptions& descriptions() {
  static const Descriptions kDescriptions = parse(embedded_tool_texts::find(kFile).value_or(""));
  return kDescriptions;
}

}  // namespace

std::string_view of(std::string_view tool) {
  // The first match wins if a name occurs twice.
  for (const auto& [name, text] : descriptions())
    if (name == tool) return text;
  return {};
}

std::vector<std::string_view> described_tools() {
  std::vector<std::string_view> names;
  for (const auto& [name, text] : descriptions())
    names.push_back(name);
  return names;
}

}  // namespace qm::tool_descriptions
