#pragma once
// The greeting of this edition's first run, in the person's language: the
// headline and explainer of the first screen, the one question it asks and
// an example answer. The setup question card is written from it too.

#include <string>

#include "decisions/i18n.hpp"

namespace qm::first_run_brief {

struct Greeting {
  std::string headline;
  std::string explainer;
  std::string interruption;
  std::string question;
  std::string answer_hint;
  std::string placeholder;
};

Greeting greeting(const i18n::Locale& locale);

/// The text as a double-quoted YAML scalar: backslashes and double quotes
/// escaped, the whole in double quotes.
std::string yaml_quote(std::string_view text);

}  // namespace qm::first_run_brief
