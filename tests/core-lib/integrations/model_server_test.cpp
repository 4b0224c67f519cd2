// The local model server end to end with its stand-in: the client's
// requests, answers and fixed error texts, pulls with their progress events,
// and the server process: spawning, adopting, evicting our own obsolete
// server and never touching a program that is not ours.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "daemon/daemon_state.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "../daemon/model_server_ports.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"
#include "utils/user_dirs.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 (port 0: one the system picks).
class Listener {
 public:
  // If the port cannot be bound, the socket is closed and `port_` stays 0. A test that needs a
  // certain port must therefore compare `port()` with it.
  explicit Listener(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);  // as servers set it
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // Asks the system for the bound port, since with port 0 the address passed in does not tell
    // it.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  // Resetting `fd_` makes a second call harmless. Without it the destructor, running after an
  // explicit `close`, could close a descriptor number that has since been given to something else.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The temporary listener lives until the end of the return statement: its port is read first, then
// the socket closes and leaves the port free for a server to bind.
std::uint16_t free_port() {
  return Listener().port();
}

// The stand-in server started by the test itself.
process::Child serve(const fs::path& program, std::uint16_t port,
                     std::map<std::string, std::string> knobs = {}) {
  process::SpawnOptions options;
  options.env.set = std::move(knobs);
  // Set after the knobs are moved in, so the requested port wins over an `OLLAMA_HOST` among them.
  options.env.set["OLLAMA_HOST"] = fmt::format("127.0.0.1:{}", port);
  options.stdout_mode = process::Stdio::Null;
  options.stderr_mode = process::Stdio::Null;
  auto child = process::spawn(program.string(), {"serve"}, options);
  EXPECT_TRUE(child);
  // Waits until the server accepts connections, for at most 200 x 50 ms = 10 s. The child is
  // returned either way, so a server that did not come up shows in the caller's first request.
  for (int i = 0; i < 200 && !ollama_sidecar::port_accepts(port); ++i)
    std::this_thread::sleep_for(50ms);
  return std::move(*child);
}

// A picture of `w` x `h` pixels of one colour, as a binary PPM.
std::string ppm(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  // The header gives width, height and the highest sample value, followed by three bytes a pixel:
  // 40x20 makes 2400 bytes of pixels.
  std::string image = fmt::format("P6\n{} {}\n255\n", w, h);
  for (int i = 0; i < w * h; ++i)
    image += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  return image;
}

// Packs three bytes into 24 bits and writes them as four 6-bit letters. A rest of one byte gives
// two letters and `==`, a rest of two gives three letters and `=`. For example "M" (77) gives 77
// >> 2 = 19, `T`, then its low two bits moved up, 16, `Q`: "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap round for inputs shorter than two
  // bytes. The casts to `unsigned char` keep bytes above 127 from spreading their sign over the
  // other bits.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class ModelServerTest : public test::TempEnvTest {
 protected:
  // Collects events until none arrives for `quiet`, so each call takes at least that long. A
  // longer gap between two events would end the list early, which is why the pull test calls it
  // after the pull has finished.
  std::vector<ProgressEvent> events(std::chrono::milliseconds quiet = 300ms) {
    std::vector<ProgressEvent> out;
    for (;;) {
      auto event = rx_.recv_for(quiet);
      if (!event) return out;
      out.push_back(std::move(event->value));
    }
  }
  std::shared_ptr<DaemonState> state_ = DaemonState::create();
  // Must stay below `state_`: members are initialised in the order they are declared, and this one
  // subscribes through it. Subscribing before the test body runs means no early progress event is
  // missed.
  ProgressReceiver rx_ = state_->progress_tx.subscribe();
};

TEST_F(ModelServerTest, ClientAsksAndReadsTheStandIn) {
  auto port = free_port();
  auto server = serve(QM_STANDIN_OLLAMA, port);
  ollama_client::OllamaClient client(fmt::format("http://localhost:{}", port));
  ASSERT_TRUE(client.is_available());
  EXPECT_EQ(client.list_models(), (std::vector<std::string>{"moondream:1.8b", "qwen3:4b"}));
  ASSERT_TRUE(client.list_running_models());
  EXPECT_TRUE(client.list_running_models()->empty());

  // The expected caption names the size and main colour of this picture (blue 220 against 30 and
  // 60), so it also shows that the base64 image reached the server whole.
  auto caption = client.generate("moondream:1.8b", "Describe the picture.",
                                 {base64(ppm(40, 20, 30, 60, 220))});
  ASSERT_TRUE(caption) << caption.error().display();
  EXPECT_TRUE(caption->starts_with("A landscape picture of 40x20 pixels, mostly blue")) << *caption;

  auto plain = client.generate("qwen3:4b", "one two three", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "Stand-in reply from qwen3:4b: the prompt has 3 words.");

  auto schema = codec::parse_json_value(
      R"({"type":"object","properties":{"is_task":{"type":"boolean"},"urgency":{"type":"string","enum":["low","medium","high"]}}})");
  ASSERT_TRUE(schema);
  auto triage = client.generate_structured("qwen3:4b", "Remind me to call the bank today", *schema);
  ASSERT_TRUE(triage);
  EXPECT_EQ(*triage, R"({"is_task":true,"urgency":"high"})");

  auto loaded = client.list_running_models();
  ASSERT_TRUE(loaded);
  // Three answers but two entries: the plain and the structured request used the same model, and
  // the list was empty before the first request.
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].name, "moondream:1.8b");
  EXPECT_GT((*loaded)[0].size, 0u);
  EXPECT_EQ((*loaded)[0].size_vram, 0u);
  ASSERT_TRUE(client.unload_model("moondream:1.8b"));
  EXPECT_EQ(client.list_running_models()->size(), 1u);

  // For a model the server does not have, the message holds the HTTP status followed by the
  // server's answer, word for word.
  auto missing = client.generate("llava:7b", "x", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            R"(Ollama API error (HTTP 404 Not Found): {"error":"model 'llava:7b' not found"})");
  (void)server.kill();
}

TEST_F(ModelServerTest, FailuresCarryTheirFixedTexts) {
  auto port = free_port();
  auto server = serve(QM_STANDIN_OLLAMA, port,
                      {{"QM_STANDIN_OLLAMA_FAIL", "500"}, {"QM_STANDIN_OLLAMA_REFUSE_TAGS", "1"}});
  ollama_client::OllamaClient client(fmt::format("http://localhost:{}", port));
  auto overloaded = client.generate("qwen3:4b", "x", {});
  ASSERT_FALSE(overloaded);
  EXPECT_EQ(
      overloaded.error().message(),
      R"(Ollama API error (HTTP 500 Internal Server Error): {"error":"llama runner process has terminated: exit status 2"})");
  // Unlike `generate`, `list_models` reports the status alone, without the body of the answer.
  auto refused = client.list_models();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to list models: HTTP 500 Internal Server Error");
  (void)server.kill();

  // The failure is chosen through the environment at the start of the process, so another status
  // needs another server on its own port.
  auto busy_port = free_port();
  auto busy = serve(QM_STANDIN_OLLAMA, busy_port, {{"QM_STANDIN_OLLAMA_FAIL", "503"}});
  auto answer = ollama_client::OllamaClient(fmt::format("http://localhost:{}", busy_port))
                    .generate_structured("qwen3:4b", "x", nlohmann::json::object());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(
      answer.error().message().starts_with("Ollama API error (HTTP 503 Service Unavailable): "));
  (void)busy.kill();

  // Nothing listens on this port, so no HTTP status exists and the calls below answer with their
  // own fixed texts.
  ollama_client::OllamaClient gone(fmt::format("http://localhost:{}", free_port()));
  EXPECT_FALSE(gone.is_available());
  EXPECT_EQ(gone.list_models().error().message(), "Failed to list models");
  EXPECT_EQ(gone.list_running_models().error().message(), "Failed to list running models");
  EXPECT_EQ(gone.generate("m", "p", {}).error().message(), "Failed to send request to Ollama");
  EXPECT_EQ(gone.unload_model("m").error().message(), "Failed to ask ollama to unload");
  EXPECT_EQ(gone.pull_model("m", "vlm").error().message(), "Failed to start model pull");
  EXPECT_TRUE(gone.pulls().empty());  // a failed pull can be asked again
}

TEST_F(ModelServerTest, PullReportsEveryLineThenCompletesOnce) {
  auto port = free_port();
  auto server =
      serve(QM_STANDIN_OLLAMA, port,
            {{"QM_STANDIN_OLLAMA_PULL_STEPS", "2"}, {"QM_STANDIN_OLLAMA_PULL_DELAY_MS", "150"}});
  ollama_client::OllamaClient client(fmt::format("http://localhost:{}", port));
  // A second pull of the same model through the same client while the first runs: no second
  // download.
  std::thread first([&] { EXPECT_TRUE(client.pull_model("llava:7b", "vlm")); });
  // Waits up to 100 x 5 ms for the first pull to be registered, so that the call below meets a
  // pull already under way. The two delayed steps keep that pull running long enough.
  for (int i = 0; i < 100 && client.pulls().empty(); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(client.pull_model("llava:7b", "vlm"));
  first.join();
  EXPECT_TRUE(client.pulls().empty());

  auto seen = events();
  std::vector<std::string> statuses;
  for (const auto& e : seen) {
    EXPECT_EQ(e.event, "model-download-progress");
    EXPECT_EQ(e.payload["kind"], "vlm");
    EXPECT_EQ(e.payload["model"], "llava:7b");
    statuses.push_back(e.payload["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"pulling manifest", "pulling 0123456789ab",
                                                "pulling 0123456789ab", "verifying sha256 digest",
                                                "writing manifest", "success", "complete"}));
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].payload["percentage"], 0.0);
  // The first of two steps, so half of the layer.
  EXPECT_EQ(seen[1].payload["percentage"], 50.0);
  EXPECT_EQ(
      seen[6].payload,
      nlohmann::json(
          {{"kind", "vlm"}, {"model", "llava:7b"}, {"percentage", 100.0}, {"status", "complete"}}));
  EXPECT_EQ(client.list_models()->size(), 3u);

  // Refused with a 404 before any progress. The earlier events were already drained, so an empty
  // list here means this pull sent none.
  auto missing = client.pull_model("missing-model", "dreamer");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to pull model: HTTP 404 Not Found");
  EXPECT_TRUE(events().empty());
  (void)server.kill();
}

TEST(ModelServerVersions, ReadFromTheProgramAndTheRunningServer) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  };
  // The number must follow "ollama version is" directly and start with a digit; other lines may
  // come before it.
  for (const auto& [output, version] :
       {Case{"ollama version is 0.5.12\n", "0.5.12"},
        Case{"Warning: x\nollama version is 1.2", "1.2"}, Case{"version 0.5.12", std::nullopt},
        Case{"ollama version is v0.5", std::nullopt}}) {
    EXPECT_EQ(ollama_sidecar::version_from_output(output), version) << output;
  }
  EXPECT_EQ(ollama_sidecar::executable_version(QM_STANDIN_OLLAMA), "0.1.0");
  EXPECT_EQ(ollama_sidecar::executable_version("/nonexistent/ollama"), std::nullopt);
  auto port = free_port();
  // The knob makes the running server report another version than the program file does, so the
  // probe's answer can only come from the server.
  auto server = serve(QM_STANDIN_OLLAMA, port, {{"QM_STANDIN_OLLAMA_VERSION", "0.7.3"}});
  EXPECT_EQ(ollama_sidecar::probe_version(port), "0.7.3");
  (void)server.kill();
  EXPECT_EQ(ollama_sidecar::probe_version(port), std::nullopt);
}

TEST(ModelServerPortsTest, TheSettingMovesThePortsAndOneThatDoesNotReadKeepsTheFixedOnes) {
  // The fixed set is 21434 followed by the fifteen ports from 21460 to 21474.
  std::vector<std::uint16_t> fixed{21434};
  for (std::uint16_t p = 21460; p <= 21474; ++p)
    fixed.push_back(p);
  struct Case {
    std::optional<std::string_view> setting;
    std::vector<std::uint16_t> ports;
  };
  // Spaces and a plus sign are accepted, but one bad entry discards the whole setting: "40001,"
  // ends in an empty entry and gives the fixed ports, not 40001 alone. 0 and 70000 are no usable
  // port numbers, and a semicolon does not separate entries.
  for (const auto& c : {Case{std::nullopt, fixed}, Case{"40001", {40001}},
                        Case{"40001, 40002,+40003", {40001, 40002, 40003}}, Case{"", fixed},
                        Case{"40001,", fixed}, Case{"0", fixed}, Case{"70000", fixed},
                        Case{"40001;40002", fixed}}) {
    SCOPED_TRACE(std::string(c.setting.value_or("(none)")));
    EXPECT_EQ(ollama_sidecar::ports_from_setting(c.setting), c.ports);
  }
}

// The server's ports in these tests are ones the system gave: the setting
// moves the preferred port and the others a new server may take.
class SidecarPortsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The `bin/ollama/ollama` layout matters: it is how a running server is recognised as ours. A
    // later test runs the same program from another folder and gets different treatment.
    program_ = root() / "bin" / "ollama" / "ollama";
    fs::create_directories(program_.parent_path());
    fs::copy_file(QM_STANDIN_OLLAMA, program_);
  }
  // Servers must end before the environment goes. The test with the obsolete server, for one,
  // finishes without calling `stop` on the server it spawned.
  void TearDown() override {
    test::stop_stray_model_servers();
    TempEnvTest::TearDown();
  }
  std::string port_file() const {
    return test::read_file(user_dirs::app_cache_dir() / "ollama.port");
  }

  test::ModelServerPorts ports_;
  // Must stay below `ports_`, which has to be constructed before it can be asked for a port.
  const std::uint16_t preferred_ = ports_.ollama(0);
  fs::path program_;
};

TEST_F(SidecarPortsTest, SpawnsOnThePreferredPortPublishesItAndStops) {
  EXPECT_EQ(ollama_sidecar::preferred_port(), preferred_);
  ollama_sidecar::OllamaSidecar sidecar;
  ASSERT_TRUE(ollama_sidecar::start(sidecar, program_));
  EXPECT_EQ(port_file(), std::to_string(preferred_));
  EXPECT_EQ(ollama_sidecar::base_url(), fmt::format("http://localhost:{}", preferred_));
  EXPECT_TRUE(ollama_sidecar::is_running(sidecar));
  EXPECT_TRUE(fs::exists(user_dirs::app_logs_dir() / "ollama-sidecar.log"));
  // Comparing process ids shows that the port is held by the child just spawned, and not by some
  // other server that happens to answer there.
  auto owner = ollama_sidecar::port_owner(preferred_);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, sidecar.child->pid());
  EXPECT_TRUE(ollama_sidecar::start(sidecar, program_));  // only logs
  EXPECT_TRUE(ollama_sidecar::stop(sidecar));
  EXPECT_FALSE(ollama_sidecar::port_accepts(preferred_));
  EXPECT_FALSE(ollama_sidecar::is_running(sidecar));
}

TEST_F(SidecarPortsTest, AdoptsARunningServerOfTheSameVersionAndLeavesItRunning) {
  // The same program file as the one passed to `start`, so both report the same version and there
  // is no reason to replace the server.
  auto earlier = serve(program_, preferred_);
  ollama_sidecar::OllamaSidecar sidecar;
  ASSERT_TRUE(ollama_sidecar::start(sidecar, program_));
  // No child is the sign of adoption. `is_running` still holds, while `stop` succeeds without
  // ending the server, because the sidecar did not start it.
  EXPECT_FALSE(sidecar.child);
  EXPECT_EQ(port_file(), std::to_string(preferred_));
  EXPECT_TRUE(ollama_sidecar::is_running(sidecar));
  EXPECT_TRUE(ollama_sidecar::stop(sidecar));
  EXPECT_TRUE(ollama_sidecar::port_accepts(preferred_));
  (void)earlier.kill();
}

TEST_F(SidecarPortsTest, StopsOurOwnObsoleteServerSoTheUpgradeTakesEffect) {
  // Reports 0.0.9 while the program file reports 0.1.0. As it also runs from our own layout, it is
  // replaced and not adopted.
  auto earlier = serve(program_, preferred_, {{"QM_STANDIN_OLLAMA_VERSION", "0.0.9"}});
  ollama_sidecar::OllamaSidecar sidecar;
  ASSERT_TRUE(ollama_sidecar::start(sidecar, program_));
  ASSERT_TRUE(sidecar.child);
  // Two layers: the outer one tells whether the query worked, the inner one holds an exit status
  // once the process has ended.
  auto status = earlier.try_wait();
  ASSERT_TRUE(status && *status);  // the old server ended
  EXPECT_EQ(port_file(), std::to_string(preferred_));
  // The same port now answers with the program file's version, so the new server took over the old
  // one's place.
  EXPECT_EQ(ollama_sidecar::probe_version(preferred_), "0.1.0");
}

TEST_F(SidecarPortsTest, NeverTouchesAProgramItCannotIdentifyAsOurs) {
  // A program that is no model server on the preferred port: not adopted,
  // not stopped; the new server takes the next port.
  Listener foreign(preferred_);
  // Without this check a failed bind, which reports port 0, would leave the preferred port free
  // and the test would prove nothing.
  ASSERT_EQ(foreign.port(), preferred_);
  EXPECT_EQ(ollama_sidecar::read_port_file(), std::nullopt);
  ollama_sidecar::OllamaSidecar sidecar;
  ASSERT_TRUE(ollama_sidecar::start(sidecar, program_));
  ASSERT_TRUE(sidecar.child);
  EXPECT_EQ(port_file(), std::to_string(ports_.ollama(1)));
  EXPECT_TRUE(ollama_sidecar::port_accepts(preferred_));
  EXPECT_TRUE(ollama_sidecar::stop(sidecar));
  // Frees the preferred port for the second half of the test.
  foreign.close();

  // A model server of another version that is not laid out as ours: adopted, never stopped.
  auto elsewhere = root() / "elsewhere" / "ollama";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(QM_STANDIN_OLLAMA, elsewhere);
  // The same old version as in the obsolete-server test; the folder is what differs, so the folder
  // decides between stopping and adopting.
  auto stranger = serve(elsewhere, preferred_, {{"QM_STANDIN_OLLAMA_VERSION", "0.0.9"}});
  ollama_sidecar::OllamaSidecar second;
  ASSERT_TRUE(ollama_sidecar::start(second, program_));
  EXPECT_FALSE(second.child);
  auto status = stranger.try_wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);  // still running
  EXPECT_EQ(port_file(), std::to_string(preferred_));
  (void)stranger.kill();
}

TEST_F(SidecarPortsTest, APortFileOutsideTheUsableSetIsIgnored) {
  // 8080 is not among the ports this test may use, so the file is ignored and `port()` falls back
  // to the preferred one.
  write_file(user_dirs::app_cache_dir() / "ollama.port", "8080");
  EXPECT_EQ(ollama_sidecar::read_port_file(), std::nullopt);
  EXPECT_EQ(ollama_sidecar::port(), preferred_);
  const auto other = ports_.ollama(2);
  auto server = serve(program_, other);
  // The leading space, the plus sign and the line end are tolerated when the file is read.
  write_file(user_dirs::app_cache_dir() / "ollama.port", fmt::format(" +{}\n", other));
  EXPECT_EQ(ollama_sidecar::read_port_file(), other);
  (void)server.kill();
  // The file still names a usable port, but with its server gone nothing answers there and the
  // entry no longer counts.
  EXPECT_EQ(ollama_sidecar::read_port_file(), std::nullopt);
}

}  // namespace
}  // namespace qm
