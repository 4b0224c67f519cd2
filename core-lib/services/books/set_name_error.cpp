#include "services/books/set_name_error.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace qm::set_name_error {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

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
  return {};
}

std::string debug_text(const SetNameError& error) {
  const std::string text = debug_text::quoted(error.text);
  switch (error.kind) {
    case SetNameError::Kind::Empty:
      return "Empty";
    case SetNameError::Kind::NoSlug:
      return fmt::format("NoSlug {{ name: {} }}", text);
    case SetNameError::Kind::Reserved:
      return fmt::format("Reserved {{ slug: {} }}", text);
    case SetNameError::Kind::PeriodLike:
      return fmt::format("PeriodLike {{ slug: {} }}", text);
  }
  return {};
}

bool looks_like_period(std::string_view slug) {
  if (slug.size() < 4 || !all_digits(slug.substr(0, 4))) return false;
  if (slug.size() == 4) return true;
  if (slug.size() != 7 || slug[4] != '-') return false;
  const std::string_view rest = slug.substr(5);
  if (all_digits(rest)) return true;
  return (rest[0] == 'q' || rest[0] == 'Q') && all_digits(rest.substr(1));
}

}  // namespace qm::set_name_error
