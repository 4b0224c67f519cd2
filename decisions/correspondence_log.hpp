#pragma once
// The log of what was said with the accountant in a book period
// ("accountant-correspondence.md"): its dated entries, the quoted words of
// each and a one-line summary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::correspondence_log {

struct CorrespondenceEntry {
  std::string date;                 // the heading before its first " · "
  std::string body;                 // never empty
  std::optional<std::string> rest;  // the heading after its first " · "
  friend bool operator==(const CorrespondenceEntry&, const CorrespondenceEntry&) = default;
};

std::vector<CorrespondenceEntry> parse(std::string_view note);
std::string before_dot(std::string_view text);
/// The quote an entry begins with, its lines joined; none without one.
std::optional<std::string> quoted_lines(std::string_view body);
/// The entry's first paragraph on one line, without Markdown marks.
std::string one_line(std::string_view body);

}  // namespace qm::correspondence_log
