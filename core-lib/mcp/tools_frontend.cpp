/*
 * Lists a folder tree inside the vault, takes a picture of the X display, and answers every
 * request to run JavaScript with the same error. The listing checks the starting path against the
 * vault and then hands the scan a second guard to ask as it goes. The picture passes through a
 * temporary file: an outside program writes it, its bytes are read back, the file is removed and
 * the bytes are returned as base64.
 */
#include "mcp/tools_frontend.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "integrations/folder_explore.hpp"
#include "mcp/vault_path_guard.hpp"
#include "services/agents/tool_path_guard.hpp"
#include "utils/base64.hpp"
#include "utils/file_text.hpp"
#include "utils/process.hpp"
#include "utils/user_dirs.hpp"

namespace qm::tools_frontend {

namespace fs = std::filesystem;

namespace {

// ImageMagick's screen grab of the X display.
constexpr const char* kScreenshotProgram = "import";

}  // namespace

ToolOutcome explore_path(const McpServer& server, ExplorePathParams p) {
  // The vault is the folder above the registry. A bare relative name such as "reg" has no parent,
  // so the registry folder itself then serves as the limit.
  fs::path vault = server.registry_dir.parent_path();
  if (vault.empty()) vault = server.registry_dir;
  auto path = vault_path_guard::check_vault_path(p.path, unicode::path_to_utf8_lossy(vault));
  if (!path) return tool_outcome::error_text(path.error().display());
  // Left-out options mean 4000 tokens, two levels, no sizes and a start at offset 0.
  folder_explore::ExploreRequest request{*path, p.max_tokens.value_or(4000), p.depth.value_or(2),
                                         p.compute_sizes.value_or(false), p.offset.value_or(0)};
  // The scan asks the guard again for every folder it is about to open.
  auto page = folder_explore::explore_scan(request, [](std::string_view text) {
    return tool_path_guard::check_tool_path(text);
  });
  if (!page) return tool_outcome::error_text(page.error().display());
  return tool_outcome::text(std::move(*page));
}

ToolOutcome eval_frontend(const McpServer&, EvalFrontendParams) {
  return tool_outcome::internal_error(fmt::format(
      "GUI app is not running (no FDA token found). Start the {} app first.", user_dirs::app_name()));
}

ToolOutcome screenshot_frontend(const McpServer&) {
  // A file of this call's own, so that two calls never read each other's.
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "qm-screenshot-XXXXXX.png").string();
  // mkstemps creates the file and writes the chosen letters over the X's in `name`, so the buffer
  // must be writable. The 4 is the length of ".png", which has to stay after the X's.
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0)
    return tool_outcome::internal_error(
        fmt::format("Failed to run {}: {}", kScreenshotProgram, std::error_code(errno, std::generic_category()).message()));
  ::close(fd);
  const fs::path file(name);
  process::RunOptions options;
  options.time_limit = std::chrono::seconds(30);
  auto run = process::run(kScreenshotProgram, {"-silent", "-window", "root", file.string()}, options);
  // Each return below must come after a call to this, or the picture stays on disk. A failed
  // removal only sets `ec` and does not change the answer.
  auto cleanup = [&] { fs::remove(file, ec); };
  if (!run) {
    cleanup();
    return tool_outcome::internal_error(fmt::format("Failed to run {}: {}", kScreenshotProgram, run.error().display()));
  }
  if (!run->status.success()) {
    cleanup();
    return tool_outcome::error_text(fmt::format("{} failed: {}", kScreenshotProgram, run->stderr_text));
  }
  // The bytes must be in memory before the file goes.
  auto bytes = file_text::read_all(file);
  cleanup();
  // mkstemps has already made an empty file, so a program that reports success but writes nothing
  // still leaves something readable. The size check catches that.
  if (!bytes || bytes->empty())
    return tool_outcome::internal_error(
        fmt::format("Failed to read screenshot: {}", bytes ? "the picture is empty" : bytes.error().message()));
  return tool_outcome::image(base64::encode(*bytes), "image/png");
}

}  // namespace qm::tools_frontend
