/*
 * Shows and saves settings held in the vault's config.json, and runs one model pull at a time on a
 * background thread. Settings are read as untyped JSON, given fallbacks for the page, and saved by
 * putting a few top-level keys over the file's current content under its lock. The pull shares one
 * mutex-guarded state: start_pull fills it, the thread updates it through change, and pull_status
 * copies it out for polling. join_pull waits for the thread without holding that mutex.
 */
#include "vault_reads/general_settings.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "vault_reads/engine_choice.hpp"
#include "models/app_config.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_lock.hpp"
#include "utils/file_text.hpp"
#include "utils/http_client.hpp"
#include "utils/port_file.hpp"
#include "utils/user_dirs.hpp"

namespace qm::general_settings {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Used both for the view and for the comparison in save, so the two agree on which model is in
// effect when none is stored.
constexpr std::string_view kDefaultVlmModel = "moondream:1.8b";
constexpr std::uint16_t kDefaultModelPort = 21434;

// An empty string counts as absent here, because config_text returns none for it, so the fallback
// applies.
std::string text_or(const json& config, std::string_view key, std::string_view fallback) {
  return config_text(config, key).value_or(std::string(fallback));
}

// A list that is missing or not an array holds nothing, and entries that are not strings are
// passed over.
bool holds_text(const json& list, std::string_view wanted) {
  return list.is_array() && std::any_of(list.begin(), list.end(), [&](const json& v) {
           return v.is_string() && v.get<std::string>() == wanted;
         });
}

/// The configuration the daemon starts from in this vault while config.json
/// does not exist yet: its defaults, with the vault as its folder (a file
/// without the folder would send the daemon to set up a vault elsewhere).
json fresh_config(const fs::path& vault) {
  AppConfig config = app_config::default_app_config();
  config.quillmere_path = unicode::path_to_utf8_lossy(vault);
  return app_config::app_config_to_value(config);
}

/// The configuration object, or the fresh one while config.json is missing.
Result<json> read_config_or_fresh(const fs::path& vault) {
  // Only a missing file falls back to defaults. One that exists but cannot be parsed gives an
  // error, so a save never replaces a damaged file with defaults.
  if (file_text::is_missing(engine_choice::config_path(vault))) return fresh_config(vault);
  return read_config(vault);
}

}  // namespace

Result<json> read_config(const fs::path& vault) {
  auto text = file_text::read_all(engine_choice::config_path(vault));
  // The inner error text never reaches the caller; every failure is reported with the one message
  // below.
  auto value = text ? codec::parse_json_value(*text) : Result<json>(fail("unreadable"));
  if (!value || !value->is_object()) return fail(std::string("config.json could not be read"));
  return std::move(*value);
}

std::optional<std::string> config_text(const json& config, std::string_view key) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

json resolve_features(const json& config) {
  // Must list the same ten names as the defaults built below, since a stored object counts as
  // complete only when it has each of them.
  static constexpr std::string_view kSwitches[] = {
      "capture_voice_memos", "capture_photos", "capture_videos", "capture_time_logs", "capture_breadcrumbs",
      "transcribe_audio",    "caption_photos", "generate_rollups", "time_reporting",   "claude_code"};
  // Indexing a const JSON object with an absent key is undefined in this library, hence the
  // contains check first.
  const json stored = config.contains("features") ? config["features"] : json();
  if (stored.is_object() &&
      std::all_of(std::begin(kSwitches), std::end(kSwitches), [&](std::string_view k) { return stored.contains(k); }))
    return stored;
  const json assets = config.contains("selected_assets") ? config["selected_assets"] : json();
  const auto rollups = config.find("time_rollups_enabled");
  json out = {
      {"capture_voice_memos", holds_text(assets, "voicememos")},
      {"capture_photos", holds_text(assets, "photos")},
      {"capture_videos", holds_text(assets, "photos")},
      {"capture_time_logs", holds_text(assets, "timetracking")},
      {"capture_breadcrumbs", holds_text(assets, "breadcrumbs")},
      {"transcribe_audio", holds_text(assets, "voicememos")},
      {"caption_photos", holds_text(assets, "photos")},
      {"generate_rollups", true},
      {"time_reporting", rollups != config.end() && rollups->is_boolean() && rollups->get<bool>()},
      {"claude_code", true},
  };
  // Stored entries win over the derived ones, and names outside the ten are kept. With "photos"
  // selected but only caption_photos stored as false, capture_photos comes out true and
  // caption_photos false.
  if (stored.is_object())
    for (const auto& [key, value] : stored.items()) out[key] = value;
  return out;
}

Status write_config(const fs::path& vault, const json& updates) {
  const fs::path file = engine_choice::config_path(vault);
  // The same lock as the engine choice's writes of this file.
  // The daemon makes its folder at its first start; a save before that
  // makes it here, inside a vault folder that must exist.
  std::error_code ec;
  // Creates one level only, so a vault folder that does not exist is an error and is not made by
  // accident. A folder already there leaves the error code clear.
  if (fs::create_directory(file.parent_path(), ec); ec)
    return fail(fmt::format("Config write failed: {}", ec.message()));
  auto lock = file_lock::FileLock::acquire(file);
  if (!lock) return fail(fmt::format("Config write failed: {}", lock.error().display()));
  // Read after taking the lock, so that keys outside the updates keep what another holder of the
  // lock has just written.
  auto config = QM_TRY(read_config_or_fresh(vault));
  // Each value replaces its key whole, with no merging of nested objects; a caller changing one
  // member must pass the complete object.
  for (const auto& [key, value] : updates.items()) config[key] = value;
  atomic_write::WriteOptions options;
  options.mode = file_lock::mode_to_keep(file);
  if (auto written = atomic_write::write_file_atomic(file, codec::write_json_value(config, codec::JsonStyle::Pretty), options);
      !written)
    return fail(fmt::format("Config write failed: {}", written.error().display()));
  return {};
}

std::uint16_t local_model_port() {
  return port_file::read_port(user_dirs::app_cache_dir() / "ollama.port").value_or(kDefaultModelPort);
}

std::optional<std::vector<std::string>> local_models(std::uint16_t port) {
  auto answer = http_client::send(http_client::loopback_request("GET", port, "/api/tags", std::chrono::seconds(2)));
  // None means there was no usable answer, while an empty list means the server answered and holds
  // no models. The settings view keeps the two apart as null and an empty array.
  if (!answer || answer->status >= 400) return std::nullopt;
  auto value = codec::parse_json_value(answer->body);
  if (!value || !value->is_object() || !value->contains("models") || !(*value)["models"].is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& model : (*value)["models"])
    if (model.is_object() && model.contains("name") && model["name"].is_string()) names.push_back(model["name"]);
  std::sort(names.begin(), names.end());
  return names;
}

Result<nlohmann::ordered_json> settings_view(const fs::path& vault) {
  // A fresh vault has no config.json until the daemon first writes one: its
  // settings are the daemon's defaults.
  const json config = QM_TRY(read_config_or_fresh(vault));
  const json features = resolve_features(config);
  const auto transcribe = features.find("transcribe_audio");
  const auto auto_delete = config.find("auto_delete_recording_after_transcription");
  const std::uint16_t port = local_model_port();
  // Asks the server on the calling thread, so building the view can wait for the request's
  // two-second timeout.
  const auto models = local_models(port);
  nlohmann::ordered_json out;
  out["backend"] = text_or(config, "claude_backend", "anthropic");
  out["harness"] = text_or(config, "agent_harness", "claude");
  // The Claude-specific key wins over the general ollama_model; with neither set the page gets an
  // empty string.
  out["ollama_model"] = config_text(config, "claude_ollama_model").value_or(text_or(config, "ollama_model", ""));
  out["vlm_model"] = text_or(config, "vlm_model", kDefaultVlmModel);
  // A switch that is not a boolean counts as on here, whereas auto_delete below needs an explicit
  // true, so recordings are not marked for deletion by a malformed value.
  out["transcribe_audio"] = transcribe == features.end() || !transcribe->is_boolean() || transcribe->get<bool>();
  out["whisper_model"] = text_or(config, "whisper_model", "large-v3-turbo");
  out["whisper_language"] = text_or(config, "whisper_language", "auto");
  out["auto_delete"] = auto_delete != config.end() && auto_delete->is_boolean() && auto_delete->get<bool>();
  out["models"] = models ? nlohmann::ordered_json(*models) : nlohmann::ordered_json(nullptr);
  out["ollama_port"] = port;
  return out;
}

Result<Saved> save(const fs::path& vault, const json& values) {
  const json config = QM_TRY(read_config_or_fresh(vault));
  // Maps a name the page sends to the config.json key it is stored under, with the one JSON type
  // accepted for it.
  struct Field {
    std::string_view value;
    std::string_view key;
    bool is_text;
  };
  static constexpr Field kFields[] = {
      {"ollama_model", "claude_ollama_model", true}, {"vlm_model", "vlm_model", true},
      {"whisper_model", "whisper_model", true},      {"whisper_language", "whisper_language", true},
      {"auto_delete", "auto_delete_recording_after_transcription", false},
  };
  json updates = json::object();
  Saved saved;
  if (values.is_object()) {
    for (const auto& f : kFields) {
      auto it = values.find(f.value);
      // A value of the wrong type is skipped silently and its stored setting stays as it was.
      if (it != values.end() && (f.is_text ? it->is_string() : it->is_boolean())) updates[f.key] = *it;
    }
    // Compared with the effective model, not the raw key: sending "moondream:1.8b" while none is
    // stored is no change.
    if (auto vlm = values.find("vlm_model"); vlm != values.end() && vlm->is_string())
      saved.vlm_changed = vlm->get<std::string>() != text_or(config, "vlm_model", kDefaultVlmModel);
    if (auto t = values.find("transcribe_audio"); t != values.end() && t->is_boolean()) {
      // The whole switch object is written because write_config does not merge. The first such
      // save therefore also fixes the derived defaults of the other switches in the file.
      json features = resolve_features(config);
      features["transcribe_audio"] = *t;
      updates["features"] = std::move(features);
    }
  }
  QM_TRY(write_config(vault, updates));
  // Reported under the config.json names, so a saved ollama_model appears as claude_ollama_model.
  for (const auto& [key, value] : updates.items()) saved.keys.push_back(key);
  return saved;
}

// ---- the one pull ----------------------------------------------------------

namespace {

// Outcome of one pull. While running is true the thread is still working; done is set only by a
// "success" line, so a stream that just ends leaves running and done both false.
struct PullState {
  std::string name;
  std::vector<json> statuses;
  std::optional<std::string> error;
  bool running = false;
  bool done = false;
};

// The mutex guards both the state and the thread handle.
struct Pulls {
  std::mutex mu;
  std::optional<PullState> state;
  std::thread thread;
};

/// Never destroyed: the end of the program does not wait for a pull.
Pulls& pulls() {
  // Destroying a joinable std::thread ends the program with std::terminate, and a pull still under
  // way would go on using the mutex; leaving the object allocated avoids both.
  static Pulls& p = *new Pulls;
  return p;
}

// Runs the callback with the mutex held. The callback must not call change or pull_status, since
// the mutex is not recursive.
template <class Fn>
void change(Fn&& fn) {
  std::lock_guard lock(pulls().mu);
  if (pulls().state) fn(*pulls().state);
}

/// Reads the server's stream of progress lines into the state.
void pull_model(std::string name, std::uint16_t port) {
  http_client::Request request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/api/pull", port);
  request.body = codec::write_json_value(json{{"name", name}, {"stream", true}});
  request.content_type = "application/json";
  request.options.max_redirects = 0;
  request.options.connect_timeout = std::chrono::seconds(5);
  auto stream = http_client::BodyStream::open(std::move(request));
  if (!stream || stream->status() >= 400) {
    const std::string why = stream ? fmt::format("the model server answered {}", http_client::status_text(stream->status()))
                                   : stream.error().display();
    change([&](PullState& s) { s.error = why; });
  } else {
    // Pieces may break anywhere, so text is gathered here and parsed only up to a newline. A line
    // split as {"sta and tus":"success"} is read once its second half and newline arrive.
    std::string pending;
    for (bool open = true; open;) {
      // A large model takes minutes; the server sends a line every moment.
      auto piece = stream->next(std::chrono::minutes(5));
      // Anything but a chunk ends the reading; only a failure or a timeout leaves an error.
      if (piece.kind != http_client::BodyPiece::Kind::Chunk) {
        if (piece.kind == http_client::BodyPiece::Kind::Failed || piece.kind == http_client::BodyPiece::Kind::TimedOut)
          change([&](PullState& s) { s.error = piece.kind == http_client::BodyPiece::Kind::TimedOut
                                                   ? std::string("the model server stopped sending progress")
                                                   : piece.data; });
        break;
      }
      pending += piece.data;
      for (auto at = pending.find('\n'); at != std::string::npos && open; at = pending.find('\n')) {
        auto value = codec::parse_json_value(pending.substr(0, at));
        pending.erase(0, at + 1);
        if (!value) continue;
        if (value->is_object() && value->contains("error") && (*value)["error"].is_string()) {
          change([&](PullState& s) { s.error = (*value)["error"].get<std::string>(); });
          // Ends the outer loop too, so nothing after the server's error line is read.
          open = false;
          break;
        }
        // The object check must come first, because value() throws on other JSON types.
        const bool success = value->is_object() && value->value("status", json()) == "success";
        // The line and the done flag change under one lock, so a poll never sees the success line
        // without done.
        change([&](PullState& s) {
          s.statuses.push_back(*value);
          if (success) s.done = true;
        });
      }
    }
  }
  // Comes last on each path: whoever sees running as false also sees the final error and done, and
  // the thread takes the mutex no more.
  change([](PullState& s) { s.running = false; });
}

}  // namespace

Status start_pull(std::string_view name, std::uint16_t port) {
  const std::string model(unicode::trim_white_space(name));
  if (model.empty()) return fail(std::string("no model name"));
  auto& p = pulls();
  std::lock_guard lock(p.mu);
  if (p.state && p.state->running) return fail(std::string("a pull is already running"));
  // A finished thread stays joinable until joined, and assigning over it would terminate the
  // program. Joining under the lock cannot deadlock, as running being false means the old thread
  // has finished with the mutex.
  if (p.thread.joinable()) p.thread.join();
  // The state is in place, already marked running, before the thread starts, so its first change
  // finds it and a second start is refused.
  p.state = PullState{model, {}, std::nullopt, true, false};
  p.thread = std::thread(pull_model, model, port);
  return {};
}

nlohmann::ordered_json pull_status() {
  std::lock_guard lock(pulls().mu);
  const auto& s = pulls().state;
  if (!s) return nullptr;
  nlohmann::ordered_json out;
  out["name"] = s->name;
  out["running"] = s->running;
  out["done"] = s->done;
  out["error"] = s->error ? nlohmann::ordered_json(*s->error) : nlohmann::ordered_json(nullptr);
  out["statuses"] = nlohmann::ordered_json::array();
  for (const auto& v : s->statuses) out["statuses"].push_back(nlohmann::ordered_json(v));
  return out;
}

void join_pull() {
  std::thread ending;
  {
    std::lock_guard lock(pulls().mu);
    // Moved out so that the join happens without the mutex, which the pull thread needs to finish.
    // The handle left behind is not joinable, so a second call returns at once.
    ending = std::move(pulls().thread);
  }
  if (ending.joinable()) ending.join();
}

}  // namespace qm::general_settings
