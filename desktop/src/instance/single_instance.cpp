/*
 * Settles at start whether this process carries on, gives way to a running copy or replaces it.
 * check_at_start finds the other copy in the process table, gathers facts about it, lets decide
 * choose and then acts through the instance socket, signals and running.json. The comparing and
 * deciding functions work on their arguments alone. The record is written only on the paths where
 * this process carries on, so a copy that defers leaves the running copy's entry in place.
 */
#include "instance/single_instance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "codec/codec.hpp"
#include "daemon_link/supervised_daemon.hpp"
#include "instance/instance_socket.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

#ifndef QM_VERSION
#define QM_VERSION "0"
#endif

namespace qm::single_instance {
namespace fs = std::filesystem;
namespace {

constexpr auto kQuitWait = std::chrono::seconds(10);
constexpr auto kKillWait = std::chrono::seconds(5);

void log(std::string_view message) { app_log::log_line("launch", message); }

// Splits "1.4.0" into 1, 4 and 0. An empty part, as in "1..2" or "1.", a sign, a letter or a
// number too large for 64 bits makes the whole text invalid.
std::optional<std::vector<std::uint64_t>> parts(std::string_view text) {
  std::vector<std::uint64_t> out;
  text = ascii::trim(text);
  if (text.empty()) return std::nullopt;
  while (true) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // from_chars stops at the first character it cannot use, so without the end check "4b" would
    // pass as 4.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(v);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::int64_t> program_created(const fs::path& exe) {
  struct statx sx {};
  if (::statx(AT_FDCWD, exe.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  // Not every file system records a birth time; the returned mask tells whether the field was
  // filled, and the modification time stands in otherwise.
  if (sx.stx_mask & STATX_BTIME) return sx.stx_btime.tv_sec;
  return sx.stx_mtime.tv_sec;
}

}  // namespace

std::string_view launch_name(Launch launch) {
  switch (launch) {
    case Launch::CarryOn:
      return "CarryOn";
    case Launch::Defer:
      return "Defer";
    case Launch::TakeOver:
      return "TakeOver";
  }
  return "CarryOn";
}

std::string_view build_stamp() { return QM_VERSION; }

std::string_view work_tree() { return QM_GIT_WORK_TREE; }

std::string build_marker(std::string_view commit, std::string_view work_tree) {
  return fmt::format("[tallyhand-windows-build {} {}]", commit.substr(0, 8), work_tree);
}

bool is_build_older(std::string_view recorded, std::string_view own) {
  auto r = parts(recorded);
  auto o = parts(own);
  if (!r || !o) return false;
  // Parts compare as numbers: "1.9" is older than "1.10", while "1.2" and "1.2.0" are equal, so
  // neither is older.
  const std::size_t n = std::max(r->size(), o->size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t a = i < r->size() ? (*r)[i] : 0;
    const std::uint64_t b = i < o->size() ? (*o)[i] : 0;
    if (a != b) return a < b;
  }
  return false;
}

std::optional<proc_table::ProcessEntry> find_other_copy(std::span<const proc_table::ProcessEntry> snapshot,
                                                         pid_t self, uid_t uid, std::string_view own_name) {
  const std::string own = ascii::to_lower(own_name);
  // All same-named processes are collected before any is judged, because a parent may come after
  // its child in the snapshot. With copy 100 and its child 120 in the list, 120 is passed over and
  // 100 is returned.
  std::vector<const proc_table::ProcessEntry*> same;
  for (const auto& p : snapshot)
    if (p.uid == uid && ascii::to_lower(p.exe_name) == own) same.push_back(&p);
  for (const auto* p : same) {
    if (p->pid == self || p->parent == self) continue;
    bool child_of_copy = false;
    for (const auto* q : same) child_of_copy = child_of_copy || q->pid == p->parent;
    if (!child_of_copy) return *p;
  }
  return std::nullopt;
}

std::optional<std::string> recorded_build(std::string_view record_text, pid_t other) {
  auto v = codec::parse_json_value(record_text);
  if (!v || !v->is_object()) return std::nullopt;
  auto pid = v->find("pid");
  auto build = v->find("build");
  if (pid == v->end() || build == v->end() || !build->is_string()) return std::nullopt;
  if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
  // The file may have been left by a copy that has ended; its build says nothing about a process
  // with another pid.
  if (pid->get<std::uint64_t>() != static_cast<std::uint64_t>(other)) return std::nullopt;
  return build->get<std::string>();
}

// The facts are tried from the strongest down, and a recorded build settles the matter alone. When
// nothing shows that the other copy is older, this one defers.
Launch decide(const OtherCopyFacts& facts, std::string_view own_build) {
  if (facts.recorded_build)
    return is_build_older(*facts.recorded_build, own_build) ? Launch::TakeOver : Launch::Defer;
  if (facts.old_copy_name) return Launch::TakeOver;
  if (facts.other_started && facts.own_program_created)
    return *facts.other_started + 60 < *facts.own_program_created ? Launch::TakeOver : Launch::Defer;
  return Launch::Defer;
}

fs::path record_path() { return app_folders::cache_dir() / "running.json"; }

std::string record_text(pid_t pid, std::string_view build) {
  nlohmann::json v;
  v["pid"] = static_cast<std::uint64_t>(pid);
  v["build"] = build;
  return codec::write_json_value(v);
}

void write_record() {
  (void)atomic_write::write_file_atomic(record_path(), record_text(::getpid(), build_stamp()));
}

OlderCopyTexts older_copy_texts(const std::optional<std::string>& recorded_build, const i18n::Locale& locale) {
  const i18n::Placeholders pairs = {{"app", user_dirs::app_name()}, {"version", recorded_build.value_or("")}};
  // Runs after the placeholders are filled in, so the gap left by an unrecorded version closes up
  // as well.
  auto single_spaced = [](std::string_view text) {
    std::string out;
    for (const char c : ascii::trim(text)) {
      const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (!blank) out += c;
      else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
  };
  return {single_spaced(i18n::render_platform_text("app", "older_copy_still_running_title", pairs, locale)),
          single_spaced(i18n::render_platform_text("app", "older_copy_still_running_body", pairs, locale))};
}

CheckResult check_at_start() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a file name there is nothing to search the process table for, so the start goes on as
  // if alone.
  if (ec || exe.filename().empty()) {
    write_record();
    return {};
  }
  const auto snapshot = proc_table::snapshot();
  auto other = find_other_copy(snapshot, ::getpid(), ::getuid(), exe.filename().string());
  if (!other) {
    write_record();
    return {};
  }
  OtherCopyFacts facts;
  if (auto text = file_text::read_all(record_path())) facts.recorded_build = recorded_build(*text, other->pid);
  facts.other_started = proc_table::start_unix_seconds(other->start_ticks);
  if (auto path = proc_table::exe_path(other->pid))
    facts.old_copy_name = supervised_daemon::is_old_copy_name(path->filename().string());
  facts.own_program_created = program_created(exe);
  const Launch launch = decide(facts, build_stamp());
  log(fmt::format("another copy is running (pid {}, build {}): {}", other->pid,
                  facts.recorded_build.value_or("not recorded"), launch_name(launch)));
  if (launch == Launch::Defer) {
    // The result is not looked at: this copy defers even if the running one could not be reached.
    instance_socket::send("show");
    return {Outcome::Deferred, facts.recorded_build};
  }

  // The daemons the older copy started: asked to stop once it has gone.
  std::vector<supervised_daemon::ProcessIdentity> daemons;
  // Gathered before the quit, since a process whose parent has ended gets a new parent and could
  // no longer be matched. The start ticks are kept with the pid because the system reuses pids.
  for (const auto& p : proc_table::snapshot())
    if (p.parent == other->pid && supervised_daemon::is_daemon_file_name(p.exe_name))
      daemons.push_back({p.pid, p.start_ticks});
  instance_socket::send("quit");
  // The copy gets ten seconds to quit by itself, then SIGKILL and up to five more. The start ticks
  // tie the wait and the signal to the same process, not to a later one with its pid.
  if (!proc_table::wait_for_exit(other->pid, other->start_ticks, kQuitWait)) {
    log(fmt::format("pid {} did not quit when asked; ending it", other->pid));
    proc_table::signal_if_same(other->pid, other->start_ticks, SIGKILL);
  }
  const bool gone = proc_table::wait_for_exit(other->pid, other->start_ticks, kKillWait);
  for (const auto& d : daemons) supervised_daemon::stop_adopted_pid(d);
  if (!gone) {
    log("the older copy would not quit; telling the person");
    return {Outcome::OlderCopyStuck, facts.recorded_build};
  }
  log("the older copy has gone; this build carries on");
  write_record();
  return {};
}

}  // namespace qm::single_instance
