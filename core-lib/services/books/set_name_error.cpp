/*
 * Turns a set-name error into text in two forms, a plain sentence and a variant-style debug
 * string, and tests whether a slug reads as a period.
 */
#include "services/books/set_name_error.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "records/record_checks.hpp"

namespace qm::set_name_error {

std::string display(const SetNameError& error) {
  switch (error.kind) {
    case SetNameError::Kind::Empty:
      return "a set of books needs a name";
    case SetNameError::Kind::NoSlug:
      return fmt::format("{} does not reduce to a usable folder name", error.text);
    case SetNameError::Kind::Reserved:
      return fmt::format("{} is reserved — pick another name", error.text);
    case SetNameError::Kind::PeriodLike:
      return fmt::format(
          "{} looks like a period, which would collide with the period folders inside it",
          error.text);
  }
  // Reached only when kind holds a value outside the four cases; the text is then empty.
  return {};
}

std::string debug_text(const SetNameError& error) {
  const std::string text = debug_text::quoted(error.text);
  switch (error.kind) {
    case SetNameError::Kind::Empty:
      return "Empty";
    case SetNameError::Kind::NoSlug:
      // Doubled braces are fmt's escape for literal ones, so this yields NoSlug { name: ... } with
      // the quoted text inside.
      return fmt::format("NoSlug {{ name: {} }}", text);
    case SetNameError::Kind::Reserved:
      return fmt::format("Reserved {{ slug: {} }}", text);
    case SetNameError::Kind::PeriodLike:
      return fmt::format("PeriodLike {{ slug: {} }}", text);
  }
  return {};
}

// Shares the record check's rule, so both agree on what counts as a period.
bool looks_like_period(std::string_view slug) {
  return record_checks::is_period_slug(slug);
}

}  // namespace qm::set_name_error
