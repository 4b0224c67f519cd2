#include "decisions/story_plan.hpp"
#include "decisions/life_periods.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::story_plan {
namespace {


std::optional<std::int32_t> read_int32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const long long value = std::stoll(std::string(text));
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string_view trimmed(std::string_view text) { return unicode::trim_white_space(text); }

// The lines without the title line: the first non-blank line, when it
// begins with "# ".
std::vector<std::string_view> lines_without_title(std::string_view body) {
  auto lines = ascii::split(body, '\n');
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (trimmed(*it).empty()) continue;
    if (it->starts_with("# ")) lines.erase(it);
    break;
  }
  return lines;
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(lines[i]);
  }
  return std::string(trimmed(out));
}

}  // namespace

std::string month_label(std::string_view period) {
  const auto dash = period.find('-');
  if (dash == std::string_view::npos) return std::string(period);
  const auto year = read_int32(period.substr(0, dash));
  const auto month = read_int32(period.substr(dash + 1));
  if (!year || !month || *month < 1 || *month > 12) return std::string(period);
  return fmt::format("{} {}", life_periods::month_name(static_cast<std::uint32_t>(*month)), *year);
}

std::string month_text(std::string_view body) {
  auto lines = lines_without_title(body);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (trimmed(lines[i]) == "## From the archive") {
      lines.resize(i);
      break;
    }
  return joined(lines);
}

std::string year_text(std::string_view body) {
  std::vector<std::string_view> kept;
  bool skipping = false;
  for (const auto line : lines_without_title(body)) {
    if (line.size() > 2 && line.starts_with("## ")) {
      const std::string_view heading = trimmed(line);
      skipping = heading == "## Month by month" || heading == "## From the archive";
      if (!skipping) kept.push_back(line);
      continue;
    }
    if (!skipping) kept.push_back(line);
  }
  return joined(kept);
}

std::optional<std::string> people_line(const nlohmann::json& people) {
  if (!people.is_array()) return std::nullopt;
  std::string out;
  for (const auto& person : people) {
    if (!person.is_object()) continue;
    const auto name = person.find("name");
    if (name == person.end() || !name->is_string()) continue;
    if (!out.empty()) out += ", ";
    out += name->get<std::string>();
    if (const auto role = person.find("role"); role != person.end() && role->is_string() &&
                                               !role->get_ref<const std::string&>().empty())
      out += fmt::format(" ({})", role->get<std::string>());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> holds_line(std::uint64_t photos, std::uint64_t voice_memos, std::uint64_t others) {
  std::vector<std::string> parts;
  const auto add = [&](std::uint64_t count, std::string_view one, std::string_view many) {
    if (count == 1) parts.push_back(fmt::format("1 {}", one));
    else if (count > 1) parts.push_back(fmt::format("{} {}", count, many));
  };
  add(photos, "photo", "photos");
  add(voice_memos, "voice memo", "voice memos");
  add(others, "other item", "other items");
  if (parts.empty()) return std::nullopt;
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

}  // namespace qm::story_plan
