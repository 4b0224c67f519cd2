/*
 * Builds a Script from the JSON file that VOCARI_SCRIPT names, keeping the struct defaults for
 * absent keys, and numbers requests per file name. load_script reads the settings that cover the
 * whole process and passes each entry under "files" to read_file_script. A wrongly typed value
 * throws in either of them and ends in load_script's one handler, which exits with code 2.
 */
#include "script.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace speech_sidecar_standin {
namespace {

template <class T>
void read_opt(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  if (j.contains(key)) out = j.at(key).get<T>();
}

FileScript read_file_script(const nlohmann::json& j) {
  FileScript f;
  read_opt(j, "status", f.status);
  f.body = j.value("body", std::string());
  if (j.contains("events")) {
    // The key's presence alone turns recognition off, so an empty array does it too and leaves no
    // lines to send.
    f.recognise = false;
    for (const auto& e : j.at("events"))
      f.lines.push_back(e.dump());
  }
  if (j.contains("raw_lines")) {
    f.recognise = false;
    for (const auto& l : j.at("raw_lines"))
      f.lines.push_back(l.get<std::string>());
  }
  f.delay_ms = j.value("delay_ms", 0);
  read_opt(j, "stall_after", f.stall_after);
  f.stall_ms = j.value("stall_ms", f.stall_ms);
  read_opt(j, "close_after", f.close_after);
  f.close_times = j.value("close_times", f.close_times);
  read_opt(j, "die_after", f.die_after);
  f.stderr_text = j.value("stderr", std::string());
  return f;
}

}  // namespace

Script load_script() {
  Script s;
  const char* path = std::getenv("VOCARI_SCRIPT");
  if (!path || !*path) return s;
  std::ifstream in(path);
  std::stringstream text;
  // A file that cannot be opened leaves the text empty, which parse rejects, so a missing script
  // ends the program as a malformed one does.
  text << in.rdbuf();
  try {
    auto j = nlohmann::json::parse(text.str());
    if (j.contains("ready_line")) s.ready_line = j.at("ready_line").get<std::string>();
    read_opt(j, "exit_before_ready", s.exit_before_ready);
    s.stderr_before_ready = j.value("stderr_before_ready", std::string());
    s.load_fails_on_gpu = j.value("load_fails_on_gpu", false);
    s.load_fails = j.value("load_fails", false);
    s.die_on_load = j.value("die_on_load", false);
    s.die_on_gpu_load = j.value("die_on_gpu_load", false);
    if (j.contains("files")) {
      for (const auto& [name, file] : j.at("files").items())
        s.files[name] = read_file_script(file);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vocari: cannot read the script %s: %s\n", path, e.what());
    std::exit(2);
  }
  return s;
}

int RequestCounter::next(const std::string& name) {
  std::lock_guard lock(mutex_);
  // operator[] starts an unseen name at 0, so its first request gets 1.
  return ++counts_[name];
}

}  // namespace speech_sidecar_standin
