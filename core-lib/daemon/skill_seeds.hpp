#pragma once
// Skill seeds: texts built into the daemon that tell an agent how to make
// one particular skill with the person (look at the archive, ask, write
// ".claude/skills/{id}/SKILL.md", test it). GET /skill-seeds lists them with
// whether each skill is made; POST /skill-seeds/shape writes the seed into
// the vault's ".tmp" and starts an interactive agent session that reads it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "daemon/routes/route_context.hpp"

namespace qm::skill_seeds {

inline constexpr std::string_view kBrand = "quillmere";
/// The daemon's command name, put where a seed says {{APP_CLI}}.
inline constexpr std::string_view kDaemonCommand = "quillmered";

struct Seed {
  std::string id;
  std::string title;
  std::string description;
  std::vector<std::string> brand;
  std::string body;
  std::int64_t sort_order = 100;
  friend bool operator==(const Seed&, const Seed&) = default;
};

/// A seed's text (front matter between "---" lines, then the body); none
/// without an id, a title and a description.
std::optional<Seed> parse_seed(std::string_view text);
/// The built-in seeds offered to a brand word, by sort order then title.
std::vector<Seed> seeds_for_brand(std::string_view brand);
std::string fill_app_cli(std::string_view body, std::string_view command);
/// "Read {path} and do what it says."
std::string shape_prompt(std::string_view path);
/// The seed's place in the vault: ".tmp/skill-seed-{id}.md".
std::string seed_place(std::string_view id);
/// Writes the seed's body (command filled in) to its place in the vault.
Status write_seed_file(const std::filesystem::path& vault, const Seed& seed);

http::Response list_seeds(routes::RouteContext& context, const http::Request& request);
http::Response shape_seed(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::skill_seeds
