// The commands of Your account and What it reads: the vault's identities and
// the switch between them, how much of each source is read, the folders
// that are read, the month films switch, and the trails (history sources)
// with connecting, reading, pausing and removing them; and the system's
// pickers of a file or a folder.

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "vault_reads/engine_choice.hpp"
#include "app/ui_locale.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_lock.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of qm_set_media_folders.
struct SetMediaFoldersArgs {
  // Goes to the daemon exactly as given, an empty list included; no path is looked at on this
  // side.
  std::vector<std::string> folders;
};

/// The arguments of qm_films_setting.
struct FilmsSettingArgs {
  // Three states: no value asks for the present setting, while true and false both write one.
  // {"on": false} is therefore a change, not a question.
  std::optional<bool> on;
};

/// The arguments of qm_trail_add.
struct TrailAddArgs {
  // Any JSON value fits, and it becomes the request body unchanged. nlohmann::json sorts the keys
  // of an object, so the order the caller wrote them in is not kept.
  nlohmann::json source;
};

/// The arguments of qm_trail_toggle.
struct TrailToggleArgs {
  std::string id;
  // The state wanted, not a request to flip it: sending true twice asks for the same thing twice.
  bool enabled;
};

/// The arguments of qm_trail_setup.
struct TrailSetupArgs {
  std::string kind;
};

}  // namespace
}  // namespace qm::command_handler

// The specialisation has to name the primary template in qm::codec, so it stands outside the
// unnamed namespace. The record is still reachable, since both are in one translation unit. It
// must come before the command table below, which is where the record is first put to use.
template <>
struct qm::codec::Describe<qm::command_handler::SetMediaFoldersArgs> {
  static constexpr std::string_view name = "SetMediaFoldersArgs";
  // Pairs each JSON key with the member it fills. Inside Describe the lookup runs through
  // qm::codec and then qm, which is why field and command_handler:: need no longer prefix.
  static constexpr auto fields = std::make_tuple(
      field("folders", &command_handler::SetMediaFoldersArgs::folders));
};

template <>
struct qm::codec::Describe<qm::command_handler::FilmsSettingArgs> {
  static constexpr std::string_view name = "FilmsSettingArgs";
  static constexpr auto fields = std::make_tuple(
      field("on", &command_handler::FilmsSettingArgs::on));
};

template <>
struct qm::codec::Describe<qm::command_handler::TrailAddArgs> {
  static constexpr std::string_view name = "TrailAddArgs";
  static constexpr auto fields = std::make_tuple(
      field("source", &command_handler::TrailAddArgs::source));
};

template <>
struct qm::codec::Describe<qm::command_handler::TrailToggleArgs> {
  static constexpr std::string_view name = "TrailToggleArgs";
  static constexpr auto fields = std::make_tuple(
      field("id", &command_handler::TrailToggleArgs::id),
      field("enabled", &command_handler::TrailToggleArgs::enabled));
};

template <>
struct qm::codec::Describe<qm::command_handler::TrailSetupArgs> {
  static constexpr std::string_view name = "TrailSetupArgs";
  static constexpr auto fields = std::make_tuple(
      field("kind", &command_handler::TrailSetupArgs::kind));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {
using command_table::IdArgs;

using command_table::NoArgs;
using Json = nlohmann::ordered_json;

// Folds three cases into the empty string: key missing, value not a string, and value "". Callers
// can thus test empty() alone, but cannot tell the three apart.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// The identities config.json lists, each with an id.
std::vector<Json> identities_of(const Json& config) {
  std::vector<Json> out;
  auto list = config.find("identities");
  // A config without the list, or with something else under that key, counts as having no
  // identities rather than as an error.
  if (list == config.end() || !list->is_array()) return out;
  // Entries that are no object or have no usable id are skipped: [{"id":"a"}, {"id":""}, 7] yields
  // one identity. Both the listing and the switch go through here, so an identity that is not
  // listed cannot be switched to.
  for (const auto& identity : *list)
    if (identity.is_object() && !text_of(identity, "id").empty()) out.push_back(identity);
  return out;
}

Answer qm_identities(CommandContext& ctx, const NoArgs&) {
  // A config that cannot be had becomes an empty object, so the answer keeps its shape: no
  // identities and a null active one.
  const auto config = engine_choice::config_object(ctx.vault).value_or(Json::object());
  Json out;
  out["identities"] = Json::array();
  for (const auto& identity : identities_of(config)) {
    Json row;
    row["id"] = text_of(identity, "id");
    row["name"] = text_of(identity, "display_name");
    // Any non-empty demo_dataset_root marks the identity as a demo; the path itself is not sent.
    row["demo"] = !text_of(identity, "demo_dataset_root").empty();
    out["identities"].push_back(std::move(row));
  }
  // Reported as config.json has it, without checking that the id is among the rows above.
  const std::string active = text_of(config, "active_identity_id");
  out["active"] = active.empty() ? Json(nullptr) : Json(active);
  return out;
}

/// Makes another identity the active one: config.json is changed under its
/// lock (the daemon and the tools write it too), every other member kept.
Answer qm_identity_switch(CommandContext& ctx, const IdArgs& args) {
  const std::string id = args.id;
  const fs::path file = engine_choice::config_path(ctx.vault);
  std::string name;
  // Asked before the lock is taken, so a vault without a readable config is answered without
  // touching the lock. The value is dropped on purpose, since it may be out of date by the time
  // the lock is held.
  if (!engine_choice::config_object(ctx.vault)) return fail(fmt::format("no identity `{}`", id));
  {
    // Held to the end of this block, so the read, the change and the write form one step towards
    // other writers that take the same lock.
    auto lock = file_lock::FileLock::acquire(file);
    if (!lock) return fail(fmt::format("Config write failed: {}", lock.error().display()));
    // Read again under the lock. Writing back a copy read earlier would undo whatever another
    // process wrote in between.
    auto config = engine_choice::config_object(ctx.vault);
    if (!config) return fail(fmt::format("no identity `{}`", id));
    const auto identities = identities_of(*config);
    auto found = std::find_if(identities.begin(), identities.end(),
                              [&](const Json& identity) { return text_of(identity, "id") == id; });
    if (found == identities.end()) return fail(fmt::format("no identity `{}`", id));
    // Taken while the identity is at hand, because the reply is sent after the block has ended. It
    // is empty when the identity has no display_name.
    name = text_of(*found, "display_name");
    (*config)["active_identity_id"] = id;
    atomic_write::WriteOptions options;
    // The mode comes from the file that is about to be replaced, so the write does not give
    // config.json other permissions.
    options.mode = file_lock::mode_to_keep(file);
    if (auto written =
            atomic_write::write_file_atomic(file, codec::write_json_document(*config, codec::JsonStyle::Pretty), options);
        !written)
      return fail(fmt::format("Config write failed: {}", written.error().display()));
  }
  // Reached only after a successful write and with the lock released, so neither the log nor the
  // daemon call below keeps other writers waiting.
  app_log::log_line("identity", fmt::format("active identity -> {}", id));
  // The daemon reads the new identity's photos; a daemon that is away does so at its start.
  (void)daemon_link::daemon_post(ctx.vault, "/photos/rescan", nullptr);
  return name;
}

// A key with no text in the catalogue comes back as the key itself, so a missing word shows up on
// screen instead of failing the command. The locale is chosen anew on every call.
std::string app_word(const fs::path& vault, std::string_view key) {
  const auto locale = ui_locale::choose(vault, std::nullopt);
  return std::string(i18n::text("app", key, locale).value_or(key));
}

Answer qm_what_it_reads(CommandContext& ctx, const NoArgs&) {
  Json out;
  out["title"] = app_word(ctx.vault, "what_it_reads");
  out["body"] = app_word(ctx.vault, "what_it_reads_body");
  // Set before the index is opened, so that the early return below still carries a title, a body
  // and an empty list.
  out["sources"] = Json::array();
  auto index = QM_TRY(vault_reads::open_index(ctx.vault));
  // Two different outcomes: a failure to open leaves through QM_TRY above, while having no index
  // yet is a normal answer with no sources.
  if (!index) return out;
  for (const auto& source : QM_TRY(registry::source_reads(*index))) {
    Json row;
    row["name"] = source.name;
    row["photos"] = source.photos;
    row["photos_described"] = source.photos_described;
    row["voice_memos"] = source.voice_memos;
    row["voice_memos_transcribed"] = source.voice_memos_transcribed;
    row["videos"] = source.videos;
    // A source without a first or last date gets null, so both keys are present in every row.
    row["first"] = source.first ? Json(*source.first) : Json(nullptr);
    row["last"] = source.last ? Json(*source.last) : Json(nullptr);
    out["sources"].push_back(std::move(row));
  }
  return out;
}

/// The daemon's answer under the refusal rule, as an object the words join.
Result<Json> daemon_object(const daemon_link::Reply& reply) {
  auto answer = QM_TRY(daemon_link::unless_refused(reply));
  // The callers add words with operator[] and a text key, which nlohmann throws on for an array, a
  // string or a number. The check turns that into an ordinary failure.
  if (!answer.is_object()) return fail(std::string("the daemon's answer is not a JSON object"));
  return answer;
}

Answer qm_media_folders(CommandContext& ctx, const NoArgs&) {
  auto answer = QM_TRY(daemon_object(daemon_link::daemon_get(ctx.vault, "/media-folders")));
  // The words are laid over the daemon's object: its other members pass through, and a member of
  // the same name would be replaced.
  answer["title"] = app_word(ctx.vault, "media_folders_title");
  answer["body"] = app_word(ctx.vault, "media_folders_body");
  answer["add"] = app_word(ctx.vault, "media_folders_add");
  return answer;
}

// No words are joined to this answer, so it skips daemon_object and may be any JSON value the
// daemon sends.
Answer qm_set_media_folders(CommandContext& ctx, const SetMediaFoldersArgs& args) {
  return QM_TRY(daemon_link::unless_refused(
      daemon_link::daemon_post(ctx.vault, "/media-folders", {{"folders", args.folders}})));
}

Answer qm_films_setting(CommandContext& ctx, const FilmsSettingArgs& args) {
  // The test is has_value(), not the value, so switching off also takes the POST branch. Both
  // branches answer through the same object, to which the words are then added.
  auto answer = QM_TRY(daemon_object(
      args.on.has_value() ? daemon_link::daemon_post(ctx.vault, "/life/films/setting", {{"on", *args.on}})
                      : daemon_link::daemon_get(ctx.vault, "/life/films/setting")));
  answer["title"] = app_word(ctx.vault, "films_title");
  answer["body"] = app_word(ctx.vault, "films_body");
  return answer;
}

/// The trails with every word their rows may use.
Answer qm_trails(CommandContext& ctx, const NoArgs&) {
  auto answer = QM_TRY(daemon_object(daemon_link::daemon_get(ctx.vault, "/breadcrumbs/trails")));
  // Chosen once for the whole loop; calling app_word would choose it again for each key.
  const auto locale = ui_locale::choose(ctx.vault, std::nullopt);
  Json words = Json::object();
  // The prefix alone selects, so a new word whose key starts with "trail" reaches the screen
  // without a change here, while "films_title" is left out. A key without text stands for itself,
  // as in app_word.
  for (const auto& key : i18n::catalog_keys("app"))
    if (key.starts_with("trail")) words[key] = std::string(i18n::text("app", key, locale).value_or(key));
  answer["words"] = std::move(words);
  return answer;
}

Answer qm_trail_add(CommandContext& ctx, const TrailAddArgs& args) {
  return QM_TRY(daemon_link::unless_refused(daemon_link::daemon_post(ctx.vault, "/breadcrumbs/sources", args.source)));
}

Answer qm_trail_remove(CommandContext& ctx, const IdArgs& args) {
  // The id becomes part of the path, so it goes through path_segment first. The request itself has
  // no body.
  const std::string path = fmt::format("/breadcrumbs/sources/{}/remove", daemon_link::path_segment(args.id));
  return QM_TRY(daemon_link::unless_refused(daemon_link::daemon_post(ctx.vault, path, nullptr)));
}

Answer qm_trail_toggle(CommandContext& ctx, const TrailToggleArgs& args) {
  const std::string path = fmt::format("/breadcrumbs/sources/{}/toggle", daemon_link::path_segment(args.id));
  return QM_TRY(daemon_link::unless_refused(daemon_link::daemon_post(ctx.vault, path, {{"enabled", args.enabled}})));
}

// Here the id travels in the body as source_id, so it needs no path_segment, unlike in remove and
// toggle.
Answer qm_trail_sync(CommandContext& ctx, const IdArgs& args) {
  return QM_TRY(daemon_link::unless_refused(
      daemon_link::daemon_post(ctx.vault, "/breadcrumbs/sync", {{"source_id", args.id}})));
}

/// A chat trail is set up by an agent session that the daemon starts with
/// the trail's own set-up words.
Answer qm_trail_setup(CommandContext& ctx, const TrailSetupArgs& args) {
  // The kind comes from the caller, so form_query builds the query instead of plain joining.
  const std::string path = "/breadcrumbs/trails/setup-note?" + daemon_link::form_query({{"kind", args.kind}});
  auto setup = QM_TRY(daemon_object(daemon_link::daemon_get(ctx.vault, path)));
  auto note = setup.find("note");
  // Missing, not a string and empty are all refused here, before the second request, so no session
  // is started without words.
  if (note == setup.end() || !note->is_string() || note->get<std::string>().empty())
    return fail(std::string("no setup words for this trail"));
  return QM_TRY(daemon_link::unless_refused(
      daemon_link::daemon_post(ctx.vault, "/dreamer/sessions/start", {{"note", note->get<std::string>()}})));
}

// Closing the picker without a choice is a normal answer, null, and not a failure. The conversion
// is lossy, so a name that has no exact UTF-8 form may not lead back to the same path.
Answer picked(std::optional<fs::path> path) {
  if (!path) return nullptr;
  return unicode::path_to_utf8_lossy(*path);
}

Answer qm_pick_file(CommandContext& ctx, const NoArgs&) {
  // The quitting state goes along with the request, so the picker is told about it while it is
  // open.
  return picked(ctx.shell.pick_path(ShellPort::Pick::File, ctx.quitting));
}

Answer qm_pick_media_folder(CommandContext& ctx, const NoArgs&) {
  return picked(ctx.shell.pick_path(ShellPort::Pick::Folder, ctx.quitting));
}

}  // namespace

std::span<const command_table::Command> account_commands() {
  using namespace command_table;
  // Static, because the function returns a span, which owns nothing: a plain local array would be
  // gone when the caller reads it. A handler above can be called by name only through its entry
  // here. Only qm_what_it_reads is kNow; it reads the index and asks the daemon nothing, while
  // those that call the daemon, lock the config or open a picker are kBack.
  static constexpr Command kCommands[] = {
      command<qm_identities>("qm_identities", kBack),
      command<qm_identity_switch>("qm_identity_switch", kBack),
      command<qm_what_it_reads>("qm_what_it_reads", kNow),
      command<qm_media_folders>("qm_media_folders", kBack),
      command<qm_set_media_folders>("qm_set_media_folders", kBack),
      command<qm_films_setting>("qm_films_setting", kBack),
      command<qm_trails>("qm_trails", kBack),
      command<qm_trail_add>("qm_trail_add", kBack),
      command<qm_trail_remove>("qm_trail_remove", kBack),
      command<qm_trail_toggle>("qm_trail_toggle", kBack),
      command<qm_trail_sync>("qm_trail_sync", kBack),
      command<qm_trail_setup>("qm_trail_setup", kBack),
      command<qm_pick_file>("qm_pick_file", kBack),
      command<qm_pick_media_folder>("qm_pick_media_folder", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
