#include "app/detached_launch.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "utils/process.hpp"

namespace qm::detached_launch {

Status launch(std::string_view program, const std::vector<std::string>& args) {
  std::string path(program);
  if (program.find('/') == std::string_view::npos) {
    auto found = process::find_in_path(program);
    if (!found) return fail(fmt::format("{} was not found", program));
    path = unicode::path_to_utf8_lossy(*found);
  }
  // The shell only starts it in the background: the program and its
  // arguments reach it as positional parameters, never as shell text.
  std::vector<std::string> line = {"-c", "setsid \"$@\" </dev/null >/dev/null 2>&1 &", "sh", path};
  line.insert(line.end(), args.begin(), args.end());
  process::RunOptions options;
  options.time_limit = std::chrono::seconds(5);
  auto ran = process::run("/bin/sh", line, options);
  if (!ran) return fail(ran.error().display());
  if (!ran->status.success()) return fail(fmt::format("{} could not be started ({})", program, ran->status.describe()));
  return {};
}

Status open_in_browser(std::string_view url) { return launch("xdg-open", {std::string(url)}); }

}  // namespace qm::detached_launch
