#pragma once
// Reading the text in a photo (a receipt, a sign, a screenshot) with the
// tesseract program and its English data. An empty text means the photo has
// no words; an error means it was not read and stays pending. Blocking.

#include <chrono>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace qm::ocr {

inline constexpr std::chrono::seconds kTimeLimit{12};

/// The recognised text (possibly empty), or why the photo was not read.
Result<std::string> recognize_text(const std::filesystem::path& image);

}  // namespace qm::ocr
