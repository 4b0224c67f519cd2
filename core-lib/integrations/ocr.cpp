/*
 * Runs the tesseract program on one image and returns what it printed, trimmed, so a photo without
 * words gives an empty string rather than an error.
 */
#include "integrations/ocr.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "integrations/photo_preview.hpp"
#include "utils/process.hpp"

namespace qm::ocr {
namespace fs = std::filesystem;

namespace {

// tesseract reads what Leptonica reads; HEIC is decoded here first.
constexpr int kHeicMaxSide = 4096;

}  // namespace

Result<std::string> recognize_text(const fs::path& image) {
  auto program = process::find_program("tesseract");
  if (!program) return fail("could not run the OCR helper: tesseract was not found");
  process::RunOptions options;
  options.time_limit = kTimeLimit;
  std::string input = image.string();
  // HEIC is decoded to PPM and piped in; the file name "stdin" makes tesseract read the picture
  // from standard input.
  if (photo_preview::is_heic(image)) {
    options.stdin_data = QM_TRY(photo_preview::heic_to_ppm(image, kHeicMaxSide));
    input = "stdin";
  }
  auto run = process::run(program->string(), {input, "stdout", "-l", "eng"}, options);
  if (!run) return fail("could not run the OCR helper: {}", run.error().display());
  // Asked before the exit status, so that a run cut off by the limit is reported as a timeout and
  // not as a failed exit.
  if (run->timed_out)
    return fail("OCR timed out after {}s; the file was NOT read and stays pending",
                kTimeLimit.count());
  if (!run->status.success())
    return fail("the OCR helper exited {}: {}", run->status.describe(),
                unicode::trim_white_space(unicode::to_utf8_lossy(run->stderr_text)));
  return std::string(unicode::trim_white_space(unicode::to_utf8_lossy(run->stdout_text)));
}

}  // namespace qm::ocr
