#include "daemon/daemon_wiring.hpp"

#include "services/questions/setup_answer_clip.hpp"
#include "utils/config_service.hpp"

namespace qm::daemon_wiring {

const OptionalServices& services() {
  // A subsystem that becomes part of the build is called directly by its
  // callers and its member leaves the list; until then it stays empty.
  static const OptionalServices wired = [] {
    OptionalServices s;
    s.answer_with_recording = setup_answer_clip::answer_with_recording;
    s.link_recording_to_card = [](const std::filesystem::path& card, const std::filesystem::path& note) {
      return setup_answer_clip::link_recording_to_question_card(
          app_config::registry_dir(config_service::load_config_or_defaults()), card, note);
    };
    return s;
  }();
  return wired;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

}  // namespace qm::daemon_wiring
