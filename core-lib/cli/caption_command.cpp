/*
 * Reads one image, makes sure the Ollama server answers and has the wanted model, and only then
 * sends the image as base64 with the prompt. Each step returns its own failure before the next
 * begins.
 */
#include "cli/caption_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "utils/base64.hpp"
#include "utils/file_text.hpp"
#include "workers/caption_note.hpp"

namespace qm::caption_command {
namespace fs = std::filesystem;

// "llava:latest" gives "llava". Text joined by a removal is not searched again, so
// ":lat:latestest" gives ":latest".
std::string strip_latest_tag(std::string_view name) {
  constexpr std::string_view kLatest = ":latest";
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto found = name.find(kLatest, at);
    out.append(name.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) return out;
    at = found + kLatest.size();
  }
}

Status run(const CaptionArgs& args, std::ostream& out, std::ostream& err) {
  err << "Captioning: " << args.input.string() << "\nModel: " << args.model
      << "\nPrompt: " << args.prompt << "\n";
  // The overload with an error code does not throw, so a path that cannot be examined becomes the
  // failure below. The throwing exists() runs only when ec is clear.
  std::error_code ec;
  (void)fs::status(args.input, ec);
  if (ec || !fs::exists(args.input)) return fail("Input file not found: {}", args.input.string());
  auto bytes = file_text::read_all(args.input);
  if (!bytes) return fail(Error("Failed to read image file", bytes.error()));
  const std::string image = base64::encode(*bytes);
  err << "Image size: " << bytes->size() << " bytes\n";

  ollama_client::OllamaClient client(ollama_sidecar::base_url());
  if (!client.is_available())
    return fail(
        "Ollama is not reachable on {}. Start the app first or run the bundled Ollama manually.",
        ollama_sidecar::base_url());
  auto models = QM_TRY_CTX(client.list_models(), "Failed to list Ollama models");
  const std::string wanted = strip_latest_tag(args.model);
  bool found = false;
  // Both sides lose the tag, so "llava" matches a listed "llava:latest" and the other way round.
  for (const auto& name : models)
    if (strip_latest_tag(name) == wanted || name == args.model) {
      found = true;
      break;
    }
  if (!found) {
    err << fmt::format("Available models: {}\n", models);
    // Doubled braces are fmt's escape and print as single ones, which leaves valid JSON in the
    // command shown.
    return fail(R"(Model '{}' not found. Pull it first with: curl {}/api/pull -d '{{"name": "{}"}}')",
                args.model, ollama_sidecar::base_url(), args.model);
  }
  err << "Generating caption...\n\n";
  auto caption = QM_TRY_CTX(client.generate(args.model, args.prompt, {image}),
                            "Failed to generate caption");
  out << caption << "\n";
  return {};
}

}  // namespace qm::caption_command
