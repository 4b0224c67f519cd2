#pragma once
// The scripted mode of the speech sidecar, for tests: a small JSON file named
// by VOCARI_SCRIPT says how the sidecar misbehaves. Without the variable the
// sidecar behaves normally.
//
//   {
//     "ready_line": "text",          // written instead of the ready line
//     "exit_before_ready": 3,        // exit code, after "stderr_before_ready"
//     "stderr_before_ready": "text",
//     "load_fails_on_gpu": true,     // a load without "no_gpu" answers 500
//     "load_fails": true,            // every load answers 500
//     "die_on_load": true,           // the process exits while loading
//     "die_on_gpu_load": true,       // the same, for a load without "no_gpu"
//     "files": {                     // by the uploaded file's name
//       "a.wav": {
//         "status": 400, "body": "...",   // a refusal instead of a stream
//         "events": [ {...}, ... ],       // lines sent instead of recognising
//         "raw_lines": ["..."],           // sent verbatim after the events
//         "delay_ms": 0,                  // pause before each line
//         "stall_after": 2, "stall_ms": 5000,  // silence after that many lines
//         "close_after": 1, "close_times": 2,  // cut the body that many times
//         "die_after": 1,                 // exit in the middle of the body
//         "stderr": "text"                // written on standard error first
//       }
//     }
//   }

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace speech_sidecar_standin {

struct FileScript {
  std::optional<int> status;
  std::string body;
  std::vector<std::string> lines;  // events and raw lines, ready to send
  bool recognise = true;           // no "events": recognise the audio
  int delay_ms = 0;
  std::optional<int> stall_after;
  int stall_ms = 3'600'000;
  std::optional<int> close_after;
  int close_times = 1'000'000;
  std::optional<int> die_after;
  std::string stderr_text;
};

struct Script {
  std::optional<std::string> ready_line;
  std::optional<int> exit_before_ready;
  std::string stderr_before_ready;
  bool load_fails_on_gpu = false;
  bool load_fails = false;
  bool die_on_load = false;
  bool die_on_gpu_load = false;
  std::map<std::string, FileScript> files;
};

/// The script named by VOCARI_SCRIPT; an empty script without it. A script
/// that cannot be read ends the program with a message on standard error.
Script load_script();

/// Counts the requests for one file name (the early-close budget).
class RequestCounter {
 public:
  int next(const std::string& name);

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

}  // namespace speech_sidecar_standin
