#pragma once
// Why a name cannot name a set of books: the set's folder is made from its
// name (its slug), so a blank name, one that leaves no folder name, a folder
// name the vault keeps for itself, or one that looks like a period folder
// are refused. The displayed text is what the person or the agent sees.

#include <string>
#include <string_view>

namespace qm::set_name_error {

struct SetNameError {
  enum class Kind { Empty, NoSlug, Reserved, PeriodLike };
  Kind kind = Kind::Empty;
  /// NoSlug: the name, trimmed; Reserved and PeriodLike: the folder name;
  /// Empty: nothing.
  std::string text;

  static SetNameError empty() { return {Kind::Empty, {}}; }
  static SetNameError no_slug(std::string name) { return {Kind::NoSlug, std::move(name)}; }
  static SetNameError reserved(std::string slug) { return {Kind::Reserved, std::move(slug)}; }
  static SetNameError period_like(std::string slug) { return {Kind::PeriodLike, std::move(slug)}; }
  friend bool operator==(const SetNameError&, const SetNameError&) = default;
};

/// The text shown for the error.
std::string display(const SetNameError& error);

/// The error as debugging output shows it: `Empty`, `NoSlug { name: "…" }`,
/// `Reserved { slug: "…" }`, `PeriodLike { slug: "…" }`.
std::string debug_text(const SetNameError& error);

/// Whether a folder name looks like a period: "2024", "2024-05", "2024-q3"
/// or "2024-Q3".
bool looks_like_period(std::string_view slug);

}  // namespace qm::set_name_error
