// vocari: the speech sidecar. It serves the sidecar protocol on 127.0.0.1 and
// recognises speech with pocketsphinx.
//
//   vocari serve --port 0
//
// The first line on standard output is the ready line {"status": "ready",
// "port": N}. POST /v1/models/load takes {"path", "gpu_device", "no_gpu"};
// POST /v1/audio/transcriptions takes a multipart form ("file", "stream",
// "language", "translate", "n_threads", "beam_size", "sampling_strategy",
// "prompt", "enhance_audio") and answers newline-delimited JSON events
// ("progress", "segment", "result", "error"). An upload that is not audio is
// refused with 400 and {"error": {"code": "invalid_audio", ...}}. The language
// detected for "auto" is reported on standard error as
// "auto-detected language: en". VOCARI_FFMPEG_PATH names the ffmpeg to use
// (else ffmpeg from PATH); VOCARI_SCRIPT names a test script (script.hpp).
//
// This machine has no GPU for it: a load that asks for the GPU is served on
// the CPU, unless the script says the GPU load fails.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "recognizer.hpp"
#include "script.hpp"

namespace vs = speech_sidecar_standin;
namespace fs = std::filesystem;

namespace {

std::string ffmpeg_program() {
  const char* path = std::getenv("VOCARI_FFMPEG_PATH");
  return path && *path ? path : "ffmpeg";
}

void say_on_stderr(const std::string& text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), stderr);
  if (text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string json_error(const std::string& code, const std::string& message) {
  return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

std::string event_line(const nlohmann::json& event) {
  return event.dump() + "\n";
}

nlohmann::json segment_event(const vs::Segment& s) {
  nlohmann::json words = nlohmann::json::array();
  for (const auto& w : s.words)
    words.push_back({{"word", w.text}, {"start", w.start}, {"end", w.end}});
  return {
      {"type", "segment"}, {"start", s.start}, {"end", s.end}, {"text", s.text}, {"words", words}};
}

// The uploaded file, kept in a private temporary folder while it is read.
class Upload {
 public:
  explicit Upload(const std::string& content) {
    char tmpl[] = "/tmp/vocari-XXXXXX";
    if (::mkdtemp(tmpl)) {
      dir_ = tmpl;
      path_ = dir_ / "audio";
      std::ofstream(path_, std::ios::binary)
          .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
  }
  ~Upload() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_;
  fs::path path_;
};

struct Sidecar {
  vs::Script script = vs::load_script();
  vs::Recognizer recognizer;
  vs::RequestCounter counter;
  std::atomic<bool> loaded{false};

  void load_model(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(req.body);
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(json_error("bad_request", e.what()), "application/json");
      return;
    }
    const bool no_gpu = body.value("no_gpu", false);
    const std::string model = body.value("path", std::string());
    if (script.die_on_load || (script.die_on_gpu_load && !no_gpu)) {
      say_on_stderr("vocari: fatal error while loading " + model);
      std::_Exit(134);
    }
    if (script.load_fails || (script.load_fails_on_gpu && !no_gpu)) {
      res.status = 500;
      res.set_content(json_error("load_failed", "failed to allocate the model on the GPU device"),
                      "application/json");
      return;
    }
    std::error_code ec;
    if (model.empty() || !fs::is_regular_file(model, ec)) {
      res.status = 400;
      res.set_content(json_error("model_not_found", "no model file at " + model),
                      "application/json");
      return;
    }
    if (auto failed = recognizer.load()) {
      res.status = 500;
      res.set_content(json_error("load_failed", *failed), "application/json");
      return;
    }
    say_on_stderr(no_gpu ? "vocari: model loaded on the CPU"
                         : "vocari: no GPU device here; model loaded on the CPU");
    loaded = true;
    res.set_content(nlohmann::json{{"status", "loaded"}, {"path", model}}.dump(),
                    "application/json");
  }

  void transcribe(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_file("file")) {
      res.status = 400;
      res.set_content(json_error("bad_request", "missing file part"), "application/json");
      return;
    }
    const auto file = req.get_file_value("file");
    const int request_number = counter.next(file.filename);
    auto scripted = script.files.find(file.filename);
    if (scripted != script.files.end()) {
      serve_scripted(scripted->second, request_number, res);
      return;
    }
    if (!loaded) {
      res.status = 400;
      res.set_content(json_error("model_not_loaded", "no model is loaded"), "application/json");
      return;
    }
    std::string language =
        req.has_file("language") ? req.get_file_value("language").content : "auto";
    auto upload = std::make_shared<Upload>(file.content);
    auto decoded = vs::decode_audio(ffmpeg_program(), upload->path().string());
    if (auto* why = std::get_if<std::string>(&decoded)) {
      res.status = 400;
      res.set_content(json_error("invalid_audio", "the audio cannot be decoded: " + *why),
                      "application/json");
      return;
    }
    auto samples = std::make_shared<std::vector<std::int16_t>>(
        std::move(std::get<std::vector<std::int16_t>>(decoded)));
    res.set_chunked_content_provider(
        "application/x-ndjson", [this, samples, language](std::size_t, httplib::DataSink& sink) {
          std::string text;
          auto send = [&](const nlohmann::json& event) {
            std::string line = event_line(event);
            return sink.write(line.data(), line.size());
          };
          if (language == "auto" || language.empty())
            say_on_stderr("vocari: auto-detected language: en (p = 1.00)");
          recognizer.recognise(
              *samples,
              [&](const vs::Segment& s) {
                text += s.text;
                return send(segment_event(s));
              },
              [&](int percent) {
                return send({{"type", "progress"}, {"progress", percent}});
              });
          send({{"type", "result"}, {"text", text}});
          sink.done();
          return true;
        });
  }

  void serve_scripted(const vs::FileScript& f, int request_number, httplib::Response& res) {
    say_on_stderr(f.stderr_text);
    if (f.status) {
      res.status = *f.status;
      res.set_content(f.body, "application/json");
      return;
    }
    const bool cut = f.close_after && request_number <= f.close_times;
    res.set_chunked_content_provider(
        "application/x-ndjson", [f, cut](std::size_t, httplib::DataSink& sink) {
          for (std::size_t i = 0; i < f.lines.size(); ++i) {
            const int sent = static_cast<int>(i);
            if (cut && sent == *f.close_after) return false;  // the connection drops mid-body
            if (f.die_after && sent == *f.die_after) std::_Exit(139);
            if (f.stall_after && sent == *f.stall_after)
              std::this_thread::sleep_for(std::chrono::milliseconds(f.stall_ms));
            if (f.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
            std::string line = f.lines[i] + "\n";
            if (!sink.write(line.data(), line.size())) return false;
          }
          const int sent = static_cast<int>(f.lines.size());
          if (cut && sent == *f.close_after) return false;
          if (f.die_after && sent == *f.die_after) std::_Exit(139);
          if (f.stall_after && sent == *f.stall_after)
            std::this_thread::sleep_for(std::chrono::milliseconds(f.stall_ms));
          sink.done();
          return true;
        });
  }
};

int usage() {
  std::fputs("usage: vocari serve --port N\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "serve" || std::string(argv[2]) != "--port")
    return usage();
  const int wanted_port = std::atoi(argv[3]);
  // Ends with the daemon that started it, should the daemon die without
  // stopping it: once the parent process is gone this process is handed to
  // another parent. (The parent-death signal would fire when the daemon's
  // starting thread ends, which is too early.)
  const pid_t parent = ::getppid();
  std::thread([parent] {
    while (::getppid() == parent)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::_Exit(0);
  }).detach();
  ::signal(SIGPIPE, SIG_IGN);

  Sidecar sidecar;
  if (sidecar.script.exit_before_ready) {
    say_on_stderr(sidecar.script.stderr_before_ready);
    return *sidecar.script.exit_before_ready;
  }
  say_on_stderr(sidecar.script.stderr_before_ready);

  httplib::Server server;
  server.Post("/v1/models/load", [&](const httplib::Request& req, httplib::Response& res) {
    sidecar.load_model(req, res);
  });
  server.Post("/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res) {
    sidecar.transcribe(req, res);
  });
  const int port = wanted_port == 0
                       ? server.bind_to_any_port("127.0.0.1")
                       : (server.bind_to_port("127.0.0.1", wanted_port) ? wanted_port : -1);
  if (port < 0) {
    std::fprintf(stderr, "vocari: cannot listen on 127.0.0.1:%d\n", wanted_port);
    return 1;
  }
  const std::string ready = sidecar.script.ready_line
                                ? *sidecar.script.ready_line
                                : nlohmann::json{{"status", "ready"}, {"port", port}}.dump();
  std::printf("%s\nvocari: serving on 127.0.0.1:%d\n", ready.c_str(), port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
