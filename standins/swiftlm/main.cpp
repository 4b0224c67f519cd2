// A stand-in for the SwiftLM chat-completions server, built to the program
// name the daemon looks for ("SwiftLM"). It takes SwiftLM's command line,
// prints the download-progress lines of a first start on standard output
// (redrawn with carriage returns), answers GET /health with 503 while it
// warms up and 200 after, and answers POST /v1/chat/completions with a
// caption computed from the picture it is sent (size, colours, tesseract text).
//
// Knobs for tests (environment):
//   QM_STANDIN_SWIFTLM_DOWNLOAD_STEPS  progress lines before serving (default 3)
//   QM_STANDIN_SWIFTLM_WARM_MS         how long /health answers 503 (default 500)
//   QM_STANDIN_SWIFTLM_NEVER_READY     1: /health always answers 503

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "image_facts.hpp"

namespace {

using nlohmann::json;

struct Options {
  std::string model;
  std::string host = "127.0.0.1";
  int port = 5413;
  bool vision = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--model")
      o.model = value();
    else if (a == "--host")
      o.host = value();
    else if (a == "--port")
      o.port = std::atoi(value().c_str());
    else if (a == "--vision")
      o.vision = true;
    else if (a == "--ctx-size" || a == "--mem-limit")
      value();
  }
  return o;
}

// The picture of the first image part of a chat request, decoded.
std::optional<std::string> first_image(const json& body) {
  if (!body.contains("messages") || !body["messages"].is_array()) return std::nullopt;
  for (const auto& message : body["messages"]) {
    if (!message.contains("content") || !message["content"].is_array()) continue;
    for (const auto& part : message["content"]) {
      if (part.value("type", "") != "image_url" || !part.contains("image_url")) continue;
      std::string url = part["image_url"].value("url", "");
      auto comma = url.find(";base64,");
      if (comma == std::string::npos) continue;
      return standin::decode_base64(std::string_view(url).substr(comma + 8));
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (options.model.empty()) {
    std::cerr << "SwiftLM: --model is required" << std::endl;
    return 2;
  }
  const long steps = standin::env_number("QM_STANDIN_SWIFTLM_DOWNLOAD_STEPS", 3);
  const double total_mb = 2939.2;
  for (long i = 1; i <= steps; ++i) {
    double done = total_mb * static_cast<double>(i) / static_cast<double>(steps);
    std::printf("[SwiftLM] Download: %ld%% (%.1f MB / %.1f MB)%s", i * 100 / steps, done, total_mb,
                i == steps ? "\n" : "\r");
    std::fflush(stdout);
  }
  const auto started = std::chrono::steady_clock::now();
  const auto warm =
      std::chrono::milliseconds(standin::env_number("QM_STANDIN_SWIFTLM_WARM_MS", 500));
  const bool never_ready = standin::env_number("QM_STANDIN_SWIFTLM_NEVER_READY", 0) == 1;

  httplib::Server server;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    bool ready = !never_ready && std::chrono::steady_clock::now() - started >= warm;
    res.status = ready ? 200 : 503;
    res.set_content(json{{"status", ready ? "ok" : "loading"}}.dump(), "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      res.status = 400;
      res.set_content(json{{"error", "invalid JSON"}}.dump(), "application/json");
      return;
    }
    std::string content = "No picture was sent.";
    if (auto bytes = first_image(body)) {
      auto facts = standin::read_image_facts(*bytes);
      content = facts ? standin::caption(*facts) : "The picture could not be read.";
    }
    json answer = {{"id", "chatcmpl-standin"},
                   {"object", "chat.completion"},
                   {"model", options.model},
                   {"choices",
                    {{{"index", 0},
                      {"message", {{"role", "assistant"}, {"content", content}}},
                      {"finish_reason", "stop"}}}}};
    res.set_content(answer.dump(), "application/json");
  });
  std::printf("[SwiftLM] Serving %s on http://%s:%d (vision %s)\n", options.model.c_str(),
              options.host.c_str(), options.port, options.vision ? "on" : "off");
  std::fflush(stdout);
  return server.listen(options.host, options.port) ? 0 : 1;
}
