#pragma once
// What the outgoing review's agent answers, read and judged: the last JSON
// object of its output that holds "checked" or "doubts", every source a
// valid citation, every doubt quoting its line and saying why; the card note
// the drafting agent puts first; the fingerprint of the reviewed words.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm::review_pass {

struct Checked {
  std::string what;
  std::string source;
  friend bool operator==(const Checked&, const Checked&) = default;
};

struct Doubt {
  std::string about;
  std::string why;
  std::string source;
  friend bool operator==(const Doubt&, const Doubt&) = default;
};

struct PassOutput {
  std::vector<Checked> checked;
  std::vector<Doubt> doubts;
  friend bool operator==(const PassOutput&, const PassOutput&) = default;
};

/// "ok" without doubts, else "doubts".
std::string_view status(const PassOutput& output);
/// None when the citation is valid, else why not.
std::optional<std::string> check_source(std::string_view source);
/// The agent's answer, judged. Errors: "the review pass gave no answer (a
/// JSON object with `checked` and `doubts`)", "the review pass's answer could
/// not be read: {}", "the review pass checked nothing, so it is not a
/// review", "checked `{}`: {}", "doubt about {}: {}", "a doubt must quote the
/// line it is about and say why".
Result<PassOutput> read_pass_output(std::string_view output);
/// Runs of white space made one blank, both ends trimmed.
std::string one_line(std::string_view text);
/// "Reviewed: nothing doubtful." or "Reviewed: N things to look at." with a
/// line per doubt.
std::string card_note(const PassOutput& output);
/// The first twelve hex digits of the SHA-256 of the trimmed words' lines.
std::string words_fingerprint(std::string_view words);

}  // namespace qm::review_pass

namespace qm::codec {
template <>
struct Describe<review_pass::Checked> {
  using R = review_pass::Checked;
  static constexpr std::string_view name = "Checked";
  static constexpr auto fields = std::make_tuple(field("what", &R::what), field("source", &R::source));
};
template <>
struct Describe<review_pass::Doubt> {
  using R = review_pass::Doubt;
  static constexpr std::string_view name = "Doubt";
  static constexpr auto fields =
      std::make_tuple(field("about", &R::about), field("why", &R::why), field("source", &R::source));
};
template <>
struct Describe<review_pass::PassOutput> {
  using R = review_pass::PassOutput;
  static constexpr std::string_view name = "PassOutput";
  static constexpr auto fields = std::make_tuple(field("checked", &R::checked).default_value(),
                                                 field("doubts", &R::doubts).default_value());
};
}  // namespace qm::codec
