/*
 * Collects the vault's start state into one JSON object from the file system, the daemon's port
 * and the setup question files. It changes nothing and reports what it cannot read as null or
 * false instead of failing, so the caller gets the same set of keys each time.
 */
#include "daemon_link/vault_state.hpp"

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "base/unicode.hpp"
#include "daemon_link/daemon_link.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::vault_state {
namespace fs = std::filesystem;

nlohmann::ordered_json gather(const fs::path& vault) {
  std::error_code ec;
  const bool exists = fs::exists(vault, ec);
  const bool ours = app_folders::is_vault_folder(vault);
  const std::string vault_text = unicode::path_to_utf8_lossy(vault);
  auto notes = nlohmann::ordered_json::array();
  // A folder that does not exist yet gets no note; only an existing foreign one does.
  if (exists && !ours)
    notes.push_back(fmt::format("{} exists and is not one of ours — I will not adopt it", vault_text));

  const auto port = app_folders::daemon_port(vault);
  bool daemon_ok = false;
  // True as soon as /status is answered on the vault's port; which process answers is not checked
  // here.
  if (port) daemon_ok = daemon_link::http_get_local(*port, "/status").has_value();

  const fs::path questions = vault_reads::setup_question_path(vault).parent_path();
  const auto setup = vault_reads::setup_question_state(questions);
  using Kind = vault_reads::SetupQuestionState::Kind;
  // Stays null unless the question is answered, its file can be read and an answer section is
  // found in it.
  nlohmann::ordered_json setup_answer = nullptr;
  if (setup.kind == Kind::Answered) {
    if (auto text = file_text::read_all(questions / setup.file_name))
      if (auto answer = vault_reads::answer_section(*text)) setup_answer = *answer;
  }
  bool skipped = false;
  // Looks at the question's own path whatever setup.kind says; an unreadable file counts as not
  // skipped.
  if (auto text = file_text::read_all(vault_reads::setup_question_path(vault)))
    skipped = vault_reads::front_matter_field(*text, "status") == "dismissed";

  nlohmann::ordered_json out;
  out["vault"] = vault_text;
  out["vault_exists"] = exists;
  out["vault_is_ours"] = ours;
  // Both branches are spelled as JSON values because the conditional needs one common type; an
  // unknown port becomes null.
  out["daemon_port"] = port ? nlohmann::ordered_json(*port) : nlohmann::ordered_json(nullptr);
  out["daemon_ok"] = daemon_ok;
  out["setup_asked"] = setup.kind != Kind::None;
  out["setup_answered"] = setup.kind == Kind::Answered;
  out["notes"] = std::move(notes);
  out["app_name"] = user_dirs::app_name();
  out["brand"] = user_dirs::app_name();
  out["home"] = unicode::path_to_utf8_lossy(app_folders::home_dir());
  out["has_rail"] = false;
  out["work_cadence"] = nullptr;
  // The file's mere existence is the mark; with ec given, a failed lookup reads as false instead
  // of throwing.
  out["first_run_done"] = fs::exists(app_folders::config_dir(vault) / "first-run-done", ec);
  out["setup_answer"] = std::move(setup_answer);
  out["setup_waits_on_recording"] = false;
  out["setup_skipped"] = skipped;
  out["vault_window"] = app_folders::vault_value().has_value();
  return out;
}

}  // namespace qm::vault_state
