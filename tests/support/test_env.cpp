/*
 * Gives a test its own folder, environment and time zone, and puts the old state back afterwards.
 * Old values are kept as optionals, so a variable that was unset is unset again and not left as an
 * empty string. The fixture creates its TempDir first, because every path it exports lies inside
 * it.
 */
#include "support/test_env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <sstream>

namespace qm::test {
namespace {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(get_env(name_)) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_, old_);
}

ScopedTimeZone::ScopedTimeZone(std::string zone) {
  // TZ has to change before tzset, which is what makes the C library read it again.
  tz_.emplace("TZ", std::move(zone));
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // The old TZ must be back before tzset runs, so the reset cannot wait for the member's own
  // destruction.
  tz_.reset();
  ::tzset();
}

void TempEnvTest::SetUp() {
  dir_.emplace();
  const std::pair<const char*, std::filesystem::path> vars[] = {
      {"HOME", home()},
      {"XDG_CONFIG_HOME", root() / "xdg-config"},
      {"XDG_CACHE_HOME", root() / "xdg-cache"},
      {"XDG_DATA_HOME", root() / "xdg-data"},
      {"XDG_STATE_HOME", root() / "xdg-state"},
      {"QM_CONFIG_DIR", config_dir()},
  };
  for (const auto& [name, path] : vars) {
    std::filesystem::create_directories(path);
    // The old value must be saved before the next line overwrites it.
    saved_.emplace(name, get_env(name));
    set_env(name, path.string());
  }
  for (const char* name : {"QM_APP_PID", "CLAUDE_CONFIG_DIR", "QM_LOG"}) {
    saved_.emplace(name, get_env(name));
    set_env(name, std::nullopt);
  }
}

void TempEnvTest::TearDown() {
  for (const auto& [name, value] : saved_)
    set_env(name, value);
  saved_.clear();
  // The folder goes last, once no variable points into it.
  dir_.reset();
}

std::filesystem::path TempEnvTest::write_file(const std::filesystem::path& rel,
                                              const std::string& text) {
  auto p = rel.is_absolute() ? rel : root() / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  // The pause is the loop's step, so the condition is tested at once and a quick success costs no
  // wait.
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (done()) return true;
  return false;
}

}  // namespace qm::test
