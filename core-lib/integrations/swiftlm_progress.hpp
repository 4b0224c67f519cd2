#pragma once
// The SwiftLM server's standard output, followed on a thread of its own:
// every line is copied into the server's log, and every download-progress
// line becomes a "model-download-progress" event of kind "vlm-swiftlm".

#include <cstdio>
#include <stop_token>
#include <string_view>

#include "integrations/model_download_progress.hpp"

namespace re2 {
class RE2;
}

namespace qm::swiftlm_progress {

/// The download-progress pattern, compiled once per process.
const re2::RE2& progress_pattern();

/// Logs one line (when `log` is open) and reports its progress, if any.
void handle_line(std::FILE* log, model_download_progress::ModelDownloadProgress& reporter,
                 std::string_view line);

/// Reads `fd` until it ends or `stop` fires, cutting lines at each line feed
/// and each carriage return (empty lines are skipped), handing each to
/// `handle_line`; a rest without a line end is the last line. Closes `fd`.
void read_lines(int fd, std::FILE* log, model_download_progress::ModelDownloadProgress& reporter,
                const std::stop_token& stop = {});

}  // namespace qm::swiftlm_progress
