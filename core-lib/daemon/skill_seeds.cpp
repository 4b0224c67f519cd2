/*
 * Offers the skill texts embedded in the program and starts an agent on a chosen one. `parse_seed`
 * turns a text into a `Seed`, and `seeds_for_brand` parses, filters and sorts them afresh for each
 * request, so no list is kept in memory. `list_seeds` answers with that list and whether each
 * skill is already in the vault. `shape_seed` finds one by id, writes its body under the vault's
 * .tmp folder and opens a session whose prompt names that file.
 */
#include "daemon/skill_seeds.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "services/agents/agent_launch.hpp"
#include "daemon/round_trigger.hpp"
#include "daemon/routes/agent_engine.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/embedded_assets.hpp"
#include "utils/file_text.hpp"

namespace qm::skill_seeds {
namespace fs = std::filesystem;
using http::Response;
using nlohmann::json;

namespace {

// Names without folder or ending, as `seeds_for_brand` looks them up. A name with no embedded text
// is skipped silently there, so a misspelt one simply never shows.
constexpr std::string_view kSeedFiles[] = {
    "monthly-bookkeeping", "spending-check", "portfolio-review", "ask-anything", "biography",
    "career-strategy",     "journaling",     "health-tracking",  "people-keeping", "memoir",
    "parenting-log",       "reflection",     "weekly-orientation",
};

// Cuts at every "---", wherever it stands in a line. "---\nid: x\n---\nText" gives three pieces:
// an empty one, the header and the body. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split_at_rules(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto at = text.find("---", start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 3;
  }
  return pieces;
}

std::optional<std::int64_t> signed_number(std::string_view text) {
  // `from_chars` accepts a minus sign but no plus sign, so the plus is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" stops early and is refused, as is a value too large for
  // 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Response answer(const json& reply) { return Response::json(codec::write_json_value(reply)); }
Response refusal(std::string_view error) { return answer(json{{"ok", false}, {"error", std::string(error)}}); }

struct ShapeBody {
  std::string id;
};

}  // namespace
}  // namespace qm::skill_seeds

namespace qm::codec {
// The specialization has to stand in `qm::codec` and before `shape_seed` decodes a `ShapeBody`,
// hence the break in the other namespace.
template <>
struct Describe<skill_seeds::ShapeBody> {
  using R = skill_seeds::ShapeBody;
  static constexpr std::string_view name = "ShapeBody";
  static constexpr auto fields = std::make_tuple(field("id", &R::id));
};
}  // namespace qm::codec

namespace qm::skill_seeds {

std::optional<Seed> parse_seed(std::string_view text) {
  const auto pieces = split_at_rules(text);
  // Fewer than three pieces means the header was never opened or never closed.
  if (pieces.size() < 3) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> keys;
  std::string_view rest = pieces[1];
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = unicode::trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Only the first colon divides, so "title: Money: a check" keeps "Money: a check" as its
    // value. Lines without a colon are passed over.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = unicode::trim_white_space(line.substr(colon + 1));
    // Takes off one pair of surrounding quotes; a value that is a single quote character stays as
    // it is. Escapes inside are not decoded.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const std::string key(unicode::trim_white_space(line.substr(0, colon)));
    // A repeated key replaces the earlier one, so the last line wins.
    std::erase_if(keys, [&](const auto& kv) { return kv.first == key; });
    keys.emplace_back(key, std::string(value));
  }
  const auto value_of = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : keys)
      if (k == key) return v;
    return std::nullopt;
  };
  Seed seed;
  auto id = value_of("id"), title = value_of("title"), description = value_of("description");
  // The three keys must be present, but an empty value passes.
  if (!id || !title || !description) return std::nullopt;
  seed.id = std::move(*id);
  seed.title = std::move(*title);
  seed.description = std::move(*description);
  // A value that is no number gives 100; without the key the default of `Seed` stands.
  if (auto order = value_of("sort_order")) seed.sort_order = signed_number(*order).value_or(100);
  // Empty words are dropped, so "a, ,b" gives two brands. An empty list makes the seed fit every
  // brand in `seeds_for_brand`.
  if (auto brand = value_of("brand"))
    for (const auto piece : ascii::split(*brand, ','))
      if (const auto word = unicode::trim_white_space(piece); !word.empty()) seed.brand.emplace_back(word);
  std::string body;
  // Puts back the rules that the split removed, so a body with its own "---" comes out whole:
  // pieces "x" and "y" become "x---y".
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    if (i > 2) body += "---";
    body.append(pieces[i]);
  }
  seed.body = std::string(unicode::trim_white_space(body));
  return seed;
}

std::vector<Seed> seeds_for_brand(std::string_view brand) {
  std::vector<Seed> seeds;
  for (const auto file : kSeedFiles) {
    const auto text = embedded_assets::find(fmt::format("skill_seeds/{}.md", file));
    if (!text) continue;
    auto seed = parse_seed(*text);
    if (!seed) continue;
    if (seed->brand.empty() || std::find(seed->brand.begin(), seed->brand.end(), brand) != seed->brand.end())
      seeds.push_back(std::move(*seed));
  }
  // Title breaks a tie in `sort_order`; seeds equal in both keep the order of `kSeedFiles`.
  std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.title < b.title;
  });
  return seeds;
}

std::string fill_app_cli(std::string_view body, std::string_view command) {
  return file_text::replace_all(std::string(body), "{{APP_CLI}}", command);
}

std::string shape_prompt(std::string_view path) { return fmt::format("Read {} and do what it says.", path); }

// Relative to the vault: `write_seed_file` joins it to the vault path, while the prompt and the
// error texts carry it as it is.
std::string seed_place(std::string_view id) { return fmt::format(".tmp/skill-seed-{}.md", id); }

Status write_seed_file(const fs::path& vault, const Seed& seed) {
  const std::string place = seed_place(seed.id);
  std::error_code ec;
  fs::create_directories(vault / ".tmp", ec);
  if (ec) return fail("could not write {}: {}", place, ec.message());
  // Truncates, so shaping the same seed again replaces the earlier file.
  std::ofstream out(vault / place, std::ios::binary | std::ios::trunc);
  const std::string text = fill_app_cli(seed.body, kDaemonCommand);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the test, because buffered bytes may fail to reach the disk only at this point.
  out.close();
  if (!out) return fail("could not write {}: {}", place, std::error_code(errno, std::generic_category()).message());
  return {};
}

Response list_seeds(routes::RouteContext&, const http::Request&) {
  // An unreadable config or an empty vault path is no error here: the seeds are still listed, each
  // as not installed.
  auto config = config_service::load_config();
  const std::optional<fs::path> vault =
      config && !config->quillmere_path.empty() ? std::optional<fs::path>(config->quillmere_path) : std::nullopt;
  json seeds = json::array();
  for (const auto& seed : seeds_for_brand(kBrand)) {
    std::error_code ec;
    // With `ec` a failed look at the disk counts as not installed instead of throwing.
    const bool installed = vault && fs::is_regular_file(*vault / ".claude/skills" / seed.id / "SKILL.md", ec);
    seeds.push_back(json{{"id", seed.id},
                         {"title", seed.title},
                         {"description", seed.description},
                         {"sort_order", seed.sort_order},
                         {"installed", installed}});
  }
  return answer(json{{"ok", true}, {"seeds", seeds}});
}

Response shape_seed(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<ShapeBody>(request);
  if (!body) return Response::from(body.error());
  const auto seeds = seeds_for_brand(kBrand);
  // The id is only compared with the brand's seeds; the file name is later built from the id of
  // the seed found, not from the request.
  const auto seed = std::find_if(seeds.begin(), seeds.end(), [&](const Seed& s) { return s.id == body->id; });
  if (seed == seeds.end()) return refusal(fmt::format("no skill `{}` for this app", body->id));
  auto config = config_service::load_config();
  if (!config) return refusal("could not read the config");
  const fs::path vault = config->quillmere_path;
  // Shaping starts an agent: never without the person's consent.
  if (auto refused = round_trigger::consent_refusal(vault)) return answer(*refused);
  // Comes after the consent test, so a refusal leaves no file behind. If the agent then proves not
  // to be installed, the written file stays.
  if (auto written = write_seed_file(vault, *seed); !written) return refusal(written.error().display());
  const auto agent = routes_agent_engine::agent_cli_path();
  if (!agent) return refusal(routes_agent_engine::agent_not_installed_message());
  // The person's own new session, the seed's instruction typed in once its
  // input box shows. The session's own refusal travels as a value, so that a
  // failure of the task itself stays told apart ("join error").
  auto started = blocking::await_blocking_task([&, command = *agent] {
    auto session = agent_launch::open_review_note_session(fs::path(command), vault, shape_prompt(seed_place(seed->id)),
                                                          agent_launch::ReuseSession::No);
    // The string is the session on success and the error message otherwise, so `first` has to be
    // tested before `second` is used.
    return session ? std::pair{true, std::move(*session)} : std::pair{false, session.error().message()};
  });
  if (!started) return refusal(fmt::format("join error: {}", started.error().display()));
  if (!started->first) return refusal(started->second);
  return answer(json{{"ok", true}, {"session", started->second}});
}

}  // namespace qm::skill_seeds
