#pragma once
// What a stand-in model server can honestly tell about a picture without a
// model: its size and orientation, its dominant colours, and the text that
// tesseract finds in it. Captions built from these facts say so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct ImageFacts {
  int width = 0;
  int height = 0;
  std::vector<std::string> colours;  // most frequent first, at most two
  std::string text;                  // what OCR found, white space collapsed
};

/// Decodes standard base64 (padding optional); none when it is not base64.
std::optional<std::string> decode_base64(std::string_view text);

/// Reads the facts of an encoded picture (JPEG, PNG, ...) with ffprobe,
/// ffmpeg and tesseract; none when ffprobe cannot read it.
std::optional<ImageFacts> read_image_facts(const std::string& bytes);

/// "landscape", "portrait" or "square".
std::string orientation(const ImageFacts& facts);

/// A one-sentence caption of the facts.
std::string caption(const ImageFacts& facts);

/// Runs a program with arguments (no shell) and answers its standard output;
/// none when it cannot run or ends with a non-zero status.
std::optional<std::string> run_program(const std::vector<std::string>& argv);

/// A number from the environment, or `fallback`.
long env_number(const char* name, long fallback);

}  // namespace standin
