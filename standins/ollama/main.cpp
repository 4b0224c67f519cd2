// A stand-in for the local model server, built to the program name the
// daemon looks for ("ollama"). It speaks the server's HTTP API as the daemon
// calls it, with answers computed honestly from what it can read: captions
// from a picture's size, colours and text (tesseract), triage answers from
// simple rules that always fit the requested JSON schema.
//
//   ollama serve       listens on OLLAMA_HOST (default 127.0.0.1:11434)
//   ollama --version   "ollama version is <version>"
//
// Knobs for tests (environment):
//   QM_STANDIN_OLLAMA_VERSION      the version it reports (default 0.1.0)
//   QM_STANDIN_OLLAMA_MODELS       installed models, comma-separated
//                                  (default moondream:1.8b,qwen3:4b)
//   QM_STANDIN_OLLAMA_FAIL         500 or 503: /api/generate answers that
//                                  status (500 with the runner-terminated text)
//   QM_STANDIN_OLLAMA_DELAY_MS     a pause before each /api/generate answer
//   QM_STANDIN_OLLAMA_REFUSE_TAGS  1: /api/tags answers 500
//   QM_STANDIN_OLLAMA_PULL_STEPS   download lines of a pull (default 4)
//   QM_STANDIN_OLLAMA_PULL_DELAY_MS  pause between pull lines (default 10)
//   QM_STANDIN_OLLAMA_TRIAGE_REPLY   the raw text of every triage answer
//
// Triage answers (a schema with "extracted_tasks") are scripted from the text
// between the prompt's quotes: each sentence that says "I need to",
// "I have to", "remember to" or "don't forget to" becomes a task (the rest of
// the sentence, capitalised), due "now" when it says today, tonight or now,
// "soon" when it says tomorrow or this week, else "someday"; the life domains
// are the listed ones whose names the text mentions.
// A model whose name begins with "missing" cannot be pulled (404).

#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_facts.hpp"

namespace {

using nlohmann::json;

std::string env_text(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string version() {
  return env_text("QM_STANDIN_OLLAMA_VERSION", "0.1.0");
}

struct Models {
  std::mutex mutex;
  std::set<std::string> installed;
  std::vector<std::string> loaded;  // in load order
};

std::set<std::string> initial_models() {
  std::set<std::string> models;
  std::string list = env_text("QM_STANDIN_OLLAMA_MODELS", "moondream:1.8b,qwen3:4b");
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) models.insert(list.substr(start, end - start));
    start = end + 1;
  }
  return models;
}

// The bytes a loaded model is said to hold: no weights are loaded, so the
// figure is a fixed function of the name; none of it is on a GPU.
std::uint64_t model_size(const std::string& name) {
  return (1 + name.size() % 4) * 536870912ULL;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  std::string lower = text;
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// A value that fits `schema`, decided by simple rules over the prompt.
json value_for(const json& schema, const std::string& key, const std::string& prompt) {
  if (schema.contains("enum") && schema["enum"].is_array() && !schema["enum"].empty()) {
    const auto& options = schema["enum"];
    bool urgent = contains_any(prompt, {"urgent", "asap", "today", "immediately"});
    for (const auto& option : options)
      if (option.is_string() && option.get<std::string>() == (urgent ? "high" : "low"))
        return option;
    return options.front();
  }
  std::string type = "string";
  if (schema.contains("type")) {
    if (schema["type"].is_string()) type = schema["type"];
    if (schema["type"].is_array())
      for (const auto& t : schema["type"])
        if (t.is_string() && t != "null") {
          type = t;
          break;
        }
  }
  if (type == "object") {
    json out = json::object();
    if (schema.contains("properties"))
      for (const auto& [name, sub] : schema["properties"].items())
        out[name] = value_for(sub, name, prompt);
    return out;
  }
  if (type == "array") return json::array();
  if (type == "boolean") {
    if (key.find("task") != std::string::npos)
      return contains_any(prompt, {"todo", "to do", "remind", "need to", "must", "buy", "call "});
    return false;
  }
  if (type == "integer" || type == "number") return 0;
  if (key.find("urgency") != std::string::npos)
    return contains_any(prompt, {"urgent", "asap", "today", "immediately"}) ? "high" : "low";
  if (key.find("task") != std::string::npos &&
      contains_any(prompt, {"todo", "to do", "remind", "need to", "must", "buy", "call "}))
    return "Follow up on the note";
  return "";
}

std::string lower_text(std::string text) {
  for (auto& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The text between `open` and the last `close` after it; empty when absent.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  auto start = text.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  auto end = text.rfind(close);
  if (end == std::string::npos || end < start) return {};
  return text.substr(start, end - start);
}

json triage_answer(const std::string& prompt) {
  const std::string text =
      between(prompt, "Text to analyze:\n\"", "\"\n\nAvailable life domains: [");
  const std::string lower = lower_text(text);
  json tasks = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find_first_of(".!?\n", start);
    if (end == std::string::npos) end = text.size();
    std::string sentence = trimmed(text.substr(start, end - start));
    start = end + 1;
    std::string lowered = lower_text(sentence);
    for (const char* phrase : {"i need to ", "i have to ", "remember to ", "don't forget to "}) {
      auto at = lowered.find(phrase);
      if (at == std::string::npos) continue;
      std::string task = trimmed(sentence.substr(at + std::string(phrase).size()));
      if (task.empty()) break;
      task[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(task[0])));
      std::string urgency = "someday";
      if (contains_any(lowered, {"today", "tonight", " now"}))
        urgency = "now";
      else if (contains_any(lowered, {"tomorrow", "this week"}))
        urgency = "soon";
      tasks.push_back({{"task", task}, {"urgency", urgency}});
      break;
    }
  }
  json domains = json::array();
  const std::string listed = between(prompt, "Available life domains: [", "]\n\nRules:");
  std::size_t from = 0;
  while (from < listed.size()) {
    auto comma = listed.find(", ", from);
    if (comma == std::string::npos) comma = listed.size();
    std::string name = listed.substr(from, comma - from);
    if (!name.empty() && lower.find(lower_text(name)) != std::string::npos) domains.push_back(name);
    from = comma + 2;
  }
  return {{"is_task", !tasks.empty()},
          {"needs_claude", false},
          {"life_domains", domains},
          {"extracted_tasks", tasks}};
}

std::size_t word_count(const std::string& text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

void answer_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void mark_loaded(Models& models, const std::string& name) {
  std::lock_guard lock(models.mutex);
  for (const auto& m : models.loaded)
    if (m == name) return;
  models.loaded.push_back(name);
}

void generate(Models& models, const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("model") ||
      !body["model"].is_string())
    return answer_json(res, 400, {{"error", "invalid request: model is required"}});
  std::string model = body["model"];
  // {"model", "keep_alive": 0} without a prompt: unload.
  if (body.contains("keep_alive") && body["keep_alive"] == 0 && !body.contains("prompt")) {
    {
      std::lock_guard lock(models.mutex);
      std::erase(models.loaded, model);
    }
    return answer_json(
        res, 200, {{"model", model}, {"response", ""}, {"done", true}, {"done_reason", "unload"}});
  }
  if (long delay = standin::env_number("QM_STANDIN_OLLAMA_DELAY_MS", 0); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  long fail = standin::env_number("QM_STANDIN_OLLAMA_FAIL", 0);
  if (fail == 500)
    return answer_json(res, 500, {{"error", "llama runner process has terminated: exit status 2"}});
  if (fail == 503)
    return answer_json(
        res, 503, {{"error", "server busy, please try again.  maximum pending requests exceeded"}});
  {
    std::lock_guard lock(models.mutex);
    if (!models.installed.contains(model))
      return answer_json(res, 404, {{"error", "model '" + model + "' not found"}});
  }
  std::string prompt = body.value("prompt", "");
  std::string response;
  if (body.contains("images") && body["images"].is_array() && !body["images"].empty()) {
    std::vector<std::string> captions;
    for (const auto& image : body["images"]) {
      auto bytes =
          image.is_string() ? standin::decode_base64(image.get<std::string>()) : std::nullopt;
      auto facts = bytes ? standin::read_image_facts(*bytes) : std::nullopt;
      captions.push_back(facts ? standin::caption(*facts)
                               : std::string("The picture could not be read."));
    }
    for (const auto& c : captions)
      response += (response.empty() ? "" : " ") + c;
  } else if (body.contains("format") && !body["format"].is_null()) {
    const auto& format = body["format"];
    const bool triage = format.is_object() && format.contains("properties") &&
                        format["properties"].is_object() &&
                        format["properties"].contains("extracted_tasks");
    if (triage) {
      const char* reply = std::getenv("QM_STANDIN_OLLAMA_TRIAGE_REPLY");
      response = reply != nullptr ? std::string(reply) : triage_answer(prompt).dump();
    } else {
      response = format.is_object() ? value_for(format, "", prompt).dump() : json::object().dump();
    }
  } else {
    response = "Stand-in reply from " + model + ": the prompt has " +
               std::to_string(word_count(prompt)) + " words.";
  }
  mark_loaded(models, model);
  answer_json(res, 200,
              {{"model", model},
               {"created_at", "1970-01-01T00:00:00Z"},
               {"response", response},
               {"done", true},
               {"done_reason", "stop"}});
}

void pull(Models& models, const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  std::string name;
  if (body.is_object()) name = body.value("name", body.value("model", ""));
  if (name.empty()) return answer_json(res, 400, {{"error", "invalid request: name is required"}});
  if (name.rfind("missing", 0) == 0)
    return answer_json(res, 404, {{"error", "pull model manifest: file does not exist"}});
  const long steps = std::max(1L, standin::env_number("QM_STANDIN_OLLAMA_PULL_STEPS", 4));
  const long delay = standin::env_number("QM_STANDIN_OLLAMA_PULL_DELAY_MS", 10);
  const std::uint64_t total = model_size(name);
  std::vector<std::string> lines{json{{"status", "pulling manifest"}}.dump()};
  for (long i = 1; i <= steps; ++i)
    lines.push_back(json{
        {"status", "pulling 0123456789ab"},
        {"digest", "sha256:0123456789ab"},
        {"total", total},
        {"completed", total * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(steps)}}
                        .dump());
  lines.push_back(json{{"status", "verifying sha256 digest"}}.dump());
  lines.push_back(json{{"status", "writing manifest"}}.dump());
  lines.push_back(json{{"status", "success"}}.dump());
  res.set_chunked_content_provider(
      "application/x-ndjson",
      [&models, lines = std::move(lines), name, delay, next = std::size_t{0}](
          std::size_t, httplib::DataSink& sink) mutable {
        if (next == lines.size()) {
          {
            std::lock_guard lock(models.mutex);
            models.installed.insert(name);
          }
          sink.done();
          return true;
        }
        if (delay > 0 && next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::string line = lines[next++] + "\n";
        return sink.write(line.data(), line.size());
      });
}

int serve() {
  std::string host = env_text("OLLAMA_HOST", "127.0.0.1:11434");
  auto colon = host.rfind(':');
  std::string address = colon == std::string::npos ? host : host.substr(0, colon);
  int port = colon == std::string::npos ? 11434 : std::atoi(host.c_str() + colon + 1);
  if (address.empty()) address = "127.0.0.1";

  Models models;
  models.installed = initial_models();
  httplib::Server server;
  server.Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, {{"version", version()}});
  });
  server.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
    if (standin::env_number("QM_STANDIN_OLLAMA_REFUSE_TAGS", 0) == 1)
      return answer_json(res, 500, {{"error", "the model list is refused (stand-in knob)"}});
    json list = json::array();
    std::lock_guard lock(models.mutex);
    for (const auto& name : models.installed)
      list.push_back({{"name", name}, {"model", name}, {"size", model_size(name)}});
    answer_json(res, 200, {{"models", list}});
  });
  server.Get("/api/ps", [&](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    std::lock_guard lock(models.mutex);
    for (const auto& name : models.loaded)
      list.push_back(
          {{"name", name}, {"model", name}, {"size", model_size(name)}, {"size_vram", 0}});
    answer_json(res, 200, {{"models", list}});
  });
  server.Post("/api/generate", [&](const httplib::Request& req, httplib::Response& res) {
    generate(models, req, res);
  });
  server.Post("/api/pull",
              [&](const httplib::Request& req, httplib::Response& res) { pull(models, req, res); });
  std::cerr << "stand-in model server " << version() << " listening on " << address << ":" << port
            << std::endl;
  return server.listen(address, port) ? 0 : 1;
}

}  // namespace

// `launch claude --model M -- ARGS`: runs the `claude` on PATH with ARGS,
// pointed at this server (OLLAMA_HOST) and the model.
static int launch_claude(int argc, char** argv) {
  std::string model;
  int rest = argc;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) model = argv[++i];
    else if (a == "--") {
      rest = i + 1;
      break;
    }
  }
  const char* host = std::getenv("OLLAMA_HOST");
  ::setenv("ANTHROPIC_BASE_URL", (std::string("http://") + (host ? host : "127.0.0.1:11434")).c_str(), 1);
  ::setenv("ANTHROPIC_MODEL", model.c_str(), 1);
  std::vector<char*> args = {const_cast<char*>("claude")};
  for (int i = rest; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("claude", args.data());
  std::perror("ollama launch claude");
  return 127;
}

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "--version" || command == "-v") {
    std::cout << "ollama version is " << version() << std::endl;
    return 0;
  }
  if (command == "serve") return serve();
  if (command == "launch" && argc > 2 && std::string(argv[2]) == "claude") return launch_claude(argc, argv);
  std::cerr << "usage: ollama serve | ollama launch claude --model M -- ARGS | ollama --version"
            << std::endl;
  return 2;
}
