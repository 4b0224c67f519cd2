// The main of every test program. Each test process runs with a home of its
// own: HOME and the XDG folders point into a temporary folder made for the
// process and removed when it ends, so that no test, not even one that
// builds the daemon's state without a fixture of its own, and no daemon a
// test starts, writes into the real home folder. The local model servers'
// ports are ones the system gives, for the same reason: two test runs on one
// machine never meet on a fixed port.

#include <deque>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/free_port.hpp"
#include "support/test_env.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    const qm::test::TempDir home;
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", home.path() / "home"},
        {"XDG_CONFIG_HOME", home.path() / "xdg-config"},
        {"XDG_CACHE_HOME", home.path() / "xdg-cache"},
        {"XDG_DATA_HOME", home.path() / "xdg-data"},
        {"XDG_STATE_HOME", home.path() / "xdg-state"},
    };
    std::deque<qm::test::ScopedEnv> settings;
    for (const auto& [name, folder] : folders) {
      std::filesystem::create_directories(folder);
      settings.emplace_back(name, folder.string());
    }
    const auto ports = qm::test::free_loopback_ports(2);
    settings.emplace_back("QM_OLLAMA_PORTS", std::to_string(ports[0]));
    settings.emplace_back("QM_SWIFTLM_PORT", std::to_string(ports[1]));
    result = RUN_ALL_TESTS();
  }
  return result;
}
