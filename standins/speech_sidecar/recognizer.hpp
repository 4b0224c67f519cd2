#pragma once
// Speech recognition for the sidecar: ffmpeg turns any audio into 16 kHz mono
// samples, an energy gate cuts them into utterances, and pocketsphinx's
// English model recognises each utterance with word timings.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct ps_decoder_s;

namespace speech_sidecar_standin {

inline constexpr int kSampleRate = 16000;

struct Word {
  std::string text;
  double start = 0;
  double end = 0;
};

struct Segment {
  double start = 0;
  double end = 0;
  std::string text;  // each word preceded by a space
  std::vector<Word> words;
};

/// The audio file as 16 kHz mono samples, or ffmpeg's complaint.
std::variant<std::vector<std::int16_t>, std::string> decode_audio(const std::string& ffmpeg,
                                                                  const std::string& path);

class Recognizer {
 public:
  Recognizer() = default;
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  /// Loads the acoustic model, the language model and the dictionary once;
  /// an error text when they cannot be loaded.
  std::optional<std::string> load();

  /// Recognises the samples utterance by utterance. `on_segment` and
  /// `on_progress` (percent) answer false to stop early.
  void recognise(const std::vector<std::int16_t>& samples,
                 const std::function<bool(const Segment&)>& on_segment,
                 const std::function<bool(int)>& on_progress);

 private:
  std::mutex mutex_;
  ps_decoder_s* decoder_ = nullptr;
};

}  // namespace speech_sidecar_standin
