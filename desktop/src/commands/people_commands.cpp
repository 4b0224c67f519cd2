// The commands of People: one view of the life map (brought up to date
// first when the page asks), one person on it, and the person's own words
// about who someone is to them. The daemon builds and draws the map; these
// commands check the view before anything is asked and add the labels and
// question words the page shows, in the interface locale.

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/i18n.hpp"
#include "decisions/map_wording.hpp"
#include "decisions/product_editions.hpp"
#include "app/ui_locale.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of qm_life_map.
struct LifeMapArgs {
  std::string view;
  std::optional<std::string> focus;
  bool sync;
};

/// The arguments of qm_life_person.
struct LifePersonArgs {
  std::string slug;
};

/// The arguments of qm_life_say.
struct LifeSayArgs {
  std::string slug;
  std::string who;
  std::string words;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::LifeMapArgs> {
  static constexpr std::string_view name = "LifeMapArgs";
  static constexpr auto fields = std::make_tuple(
      field("view", &command_handler::LifeMapArgs::view),
      field("focus", &command_handler::LifeMapArgs::focus),
      field("sync", &command_handler::LifeMapArgs::sync));
};

template <>
struct qm::codec::Describe<qm::command_handler::LifePersonArgs> {
  static constexpr std::string_view name = "LifePersonArgs";
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::LifePersonArgs::slug));
};

template <>
struct qm::codec::Describe<qm::command_handler::LifeSayArgs> {
  static constexpr std::string_view name = "LifeSayArgs";
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::LifeSayArgs::slug),
      field("who", &command_handler::LifeSayArgs::who),
      field("words", &command_handler::LifeSayArgs::words));
};

namespace qm::command_handler {
namespace {

using Json = nlohmann::ordered_json;

/// The views the page may ask the daemon for; the map kind lists more.
constexpr std::array<std::string_view, 3> kAskedViews = {"map", "network", "lifelines"};

/// The question words of a person, by answer key and catalog key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMapWords = {{
    {"empty", "people_empty"},
    {"who_words", "people_who_words"},
    {"family", "people_who_family"},
    {"close", "people_who_close"},
    {"friend", "people_who_friend"},
    {"colleague", "people_who_colleague"},
    {"neighbour", "people_who_neighbour"},
    {"acquaintance", "people_who_acquaintance"},
    {"who_title", "people_who_title"},
    {"in_months", "people_in_months"},
}};

/// The locale as the daemon reads it: "en", or "sv-SE" with a region.
std::string locale_tag(const i18n::Locale& locale) {
  return locale.region ? fmt::format("{}-{}", locale.language, *locale.region) : locale.language;
}

/// The views of a map kind as the page lists them, in the kind's order.
Json views_to_json(const map_wording::LabelMap& views) {
  Json out = Json::array();
  for (const auto& [key, label] : views) out.push_back({{"key", key}, {"label", label}});
  return out;
}

Answer qm_life_map(CommandContext& ctx, const LifeMapArgs& args) {
  const std::string view = args.view;
  if (std::ranges::find(kAskedViews, view) == kAskedViews.end())
    return fail(fmt::format("{} is not a view of the life map", view));
  if (args.sync) QM_TRY(daemon_link::unless_refused(daemon_link::daemon_post(ctx.vault, "/life/map/sync", Json::object())));
  const auto locale = ui_locale::choose(ctx.vault, std::nullopt);
  std::string path = fmt::format("/life/map/view?view={}&locale={}", view, daemon_link::path_segment(locale_tag(locale)));
  if (auto focus = args.focus; focus && !focus->empty())
    path += "&focus=" + daemon_link::path_segment(*focus);
  Json answer = QM_TRY(daemon_link::unless_refused(daemon_link::daemon_get(ctx.vault, path)));
  if (!answer.is_object()) return fail(std::string("the daemon answered no life map"));
  answer["views"] = views_to_json(map_wording::map_wording(product_editions::Edition::Quillmere)->view_labels);
  Json words = Json::object();
  for (const auto& [key, catalog_key] : kMapWords)
    words[key] = std::string(i18n::text("app", catalog_key, locale).value_or(catalog_key));
  answer["words"] = std::move(words);
  return answer;
}

Answer qm_life_person(CommandContext& ctx, const LifePersonArgs& args) {
  return QM_TRY(daemon_link::unless_refused(
      daemon_link::daemon_get(ctx.vault, "/life/map/person?slug=" + daemon_link::path_segment(args.slug))));
}

/// The words go as they were typed, empty ones too: the daemon decides.
Answer qm_life_say(CommandContext& ctx, const LifeSayArgs& args) {
  const Json body = {{"slug", args.slug}, {"who", args.who}, {"words", args.words}};
  QM_TRY(daemon_link::unless_refused(daemon_link::daemon_post(ctx.vault, "/life/map/say", body)));
  return nullptr;
}

}  // namespace

std::span<const command_table::Command> people_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<qm_life_map>("qm_life_map", kBack),
      command<qm_life_person>("qm_life_person", kBack),
      command<qm_life_say>("qm_life_say", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
