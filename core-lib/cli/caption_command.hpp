#pragma once
// The `caption` command: one image captioned by a vision model of the local
// model server, the caption alone on standard output and every status line
// on standard error. It starts no server and pulls no model: it says what
// to do when either is missing.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::caption_command {

struct CaptionArgs {
  std::filesystem::path input;
  std::string model = "moondream:1.8b";
  std::string prompt = "Describe this image in detail.";
};

/// The name with every ":latest" taken out in one pass.
std::string strip_latest_tag(std::string_view name);

Status run(const CaptionArgs& args, std::ostream& out, std::ostream& err);

}  // namespace qm::caption_command
