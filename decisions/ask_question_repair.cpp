/*
 * Takes a question apart at each leaked parameter opening and hands the pieces back to the
 * arguments they belong to. The text before the first opening becomes the question; each value
 * runs to the next opening or to the end, and both lose their trailing closing tags. A question
 * without a complete opening passes through unchanged. Suggested actions come out as raw text,
 * which a separate function can read as JSON.
 */
#include "decisions/ask_question_repair.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"

namespace qm::ask_question_repair {
namespace {

constexpr std::string_view kOpening = "<parameter name=\"";
constexpr std::string_view kEndOfName = "\">";

}  // namespace

// Tags are peeled from the end one at a time: "Ship it?</a></b>" loses "</b>", then "</a>". A "</"
// with a line break after it is taken as ordinary text and ends the peeling, as does a final ">"
// without any "</" before it.
std::string strip_closing_tags(std::string_view raw) {
  std::string_view text = unicode::trim_white_space(raw);
  while (text.ends_with('>')) {
    const auto tag = text.rfind("</");
    if (tag == std::string_view::npos || tag + 2 >= text.size() ||
        text.find('\n', tag) != std::string_view::npos)
      break;
    text = unicode::trim_white_space(text.substr(0, tag));
  }
  return std::string(text);
}

std::optional<Swallowed> swallowed_parameters(std::string_view text) {
  auto marker = text.find(kOpening);
  if (marker == std::string_view::npos) return std::nullopt;
  Swallowed out{strip_closing_tags(text.substr(0, marker)), {}};
  while (marker != std::string_view::npos) {
    const std::size_t name_start = marker + kOpening.size();
    const auto name_end = text.find(kEndOfName, name_start);
    // An opening whose name is never closed ends the scan, but the parameters already read are
    // kept. If it was the first one, the result is none.
    if (name_end == std::string_view::npos) break;
    const std::size_t value_start = name_end + kEndOfName.size();
    const auto next = text.find(kOpening, value_start);
    const std::string_view region =
        text.substr(value_start, next == std::string_view::npos ? std::string_view::npos : next - value_start);
    out.parameters.push_back({std::string(text.substr(name_start, name_end - name_start)), strip_closing_tags(region)});
    marker = next;
  }
  if (out.parameters.empty()) return std::nullopt;
  return out;
}

RepairResult repair_ask_arguments(const std::optional<std::string>& question, const std::optional<std::string>& note,
                                  bool has_suggested_actions) {
  RepairResult result{{}, {}, question, note, std::nullopt};
  if (!question) return result;
  auto swallowed = swallowed_parameters(*question);
  if (!swallowed) return result;
  result.question = std::move(swallowed->cleaned);
  result.repaired.emplace_back("content");
  for (auto& parameter : swallowed->parameters) {
    if (parameter.name == "note") {
      // The call's own note wins, even an empty one; the swallowed text is then dropped without
      // being listed as unplaced.
      if (!note && !parameter.value.empty()) {
        result.note = std::move(parameter.value);
        result.repaired.emplace_back("note");
      }
    } else if (parameter.name == "suggested_actions") {
      if (!has_suggested_actions && !parameter.value.empty()) {
        result.suggested_actions = std::move(parameter.value);
        result.repaired.emplace_back("suggested_actions");
      }
    } else {
      result.unplaced.push_back(std::move(parameter));
    }
  }
  return result;
}

std::optional<std::vector<JsonAction>> suggested_actions_from_json(std::string_view text) {
  const auto value = codec::parse_json_value(unicode::trim_white_space(text));
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<JsonAction> out;
  for (const auto& element : *value) {
    // One element that is not an object or lacks a text label rejects the whole array, so a caller
    // never gets part of a list. An answer that is not text is merely ignored.
    if (!element.is_object()) return std::nullopt;
    const auto label = element.find("label");
    if (label == element.end() || !label->is_string()) return std::nullopt;
    JsonAction action{label->get<std::string>(), std::nullopt};
    if (const auto answer = element.find("answer"); answer != element.end() && answer->is_string())
      action.answer = answer->get<std::string>();
    out.push_back(std::move(action));
  }
  return out;
}

}  // namespace qm::ask_question_repair
