/*
 * Gathers facts about an encoded picture by running outside programs and turns them into a
 * one-sentence caption. read_image_facts writes the bytes to a temporary file, then hands its path
 * to ffprobe, ffmpeg and tesseract in turn through run_program. Only the size is required; colours
 * and text stay empty when their program fails, and caption leaves those parts out. The base64 and
 * environment helpers stand apart from that path.
 */
#include "image_facts.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace standin {
namespace {

struct NamedColour {
  const char* name;
  int r, g, b;
};

constexpr std::array kPalette = {
    NamedColour{"black", 0, 0, 0},       NamedColour{"white", 255, 255, 255},
    NamedColour{"grey", 128, 128, 128},  NamedColour{"red", 220, 30, 30},
    NamedColour{"orange", 240, 140, 20}, NamedColour{"yellow", 240, 220, 40},
    NamedColour{"green", 40, 170, 60},   NamedColour{"blue", 40, 80, 210},
    NamedColour{"purple", 130, 50, 170}, NamedColour{"pink", 240, 150, 190},
    NamedColour{"brown", 120, 75, 40},   NamedColour{"teal", 30, 150, 150},
};

// Picks the palette entry with the smallest squared RGB distance; a tie keeps the earlier entry.
// For example, (200, 40, 40) is 600 from red and 7625 from brown, so it counts as red.
std::string nearest_colour(int r, int g, int b) {
  const NamedColour* best = &kPalette[0];
  long best_d = -1;
  for (const auto& c : kPalette) {
    long d = (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = &c;
    }
  }
  return best->name;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      // Only remembers the gap; the space is written once another visible character follows.
      // Leading and trailing white space therefore vanish, and " a \n b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// A temporary file holding the picture, removed with the object.
class TempPicture {
 public:
  explicit TempPicture(const std::string& bytes) {
    char name[] = "/tmp/qm-standin-XXXXXX";
    int fd = ::mkstemp(name);
    // An empty path_ marks failure: read_image_facts tests for it, and the destructor then has
    // nothing to unlink.
    if (fd < 0) return;
    path_ = name;
    std::size_t done = 0;
    while (done < bytes.size()) {
      auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  ~TempPicture() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Only the low `bits` bits are still unread; older ones drift upwards and are masked off or
    // shifted out. "TWE" gives 19, 22, 4: after two characters 1238 >> 4 yields 77 ('M'), after
    // the third 79236 >> 2 yields 97 ('a') in its low byte, and the last two bits are dropped.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::optional<std::string> run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::close(out[0]);
    ::close(out[1]);
    // These pointers borrow the strings in argv, which stay alive until execvp replaces the
    // process. argv must hold at least the program name.
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit. The
  // end arrives only because the parent has closed its own copy of the write end.
  for (;;) {
    auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failed execvp also lands here, through exit status 127. Output already collected is
  // discarded.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::optional<ImageFacts> read_image_facts(const std::string& bytes) {
  TempPicture picture(bytes);
  if (picture.path().empty()) return std::nullopt;
  auto size = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0:s=x", picture.path()});
  ImageFacts facts;
  if (!size || std::sscanf(size->c_str(), "%dx%d", &facts.width, &facts.height) != 2)
    return std::nullopt;
  // Shrinking to 16x16 averages out detail and bounds the work: 256 pixels of three bytes, 768
  // bytes in all.
  auto raster = run_program({"ffmpeg", "-v", "error", "-i", picture.path(), "-vf", "scale=16:16",
                             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (raster) {
    std::map<std::string, int> counts;
    // The casts matter where char is signed: a byte of 220 would otherwise reach nearest_colour as
    // -36.
    for (std::size_t i = 0; i + 2 < raster->size(); i += 3)
      ++counts[nearest_colour(static_cast<unsigned char>((*raster)[i]),
                              static_cast<unsigned char>((*raster)[i + 1]),
                              static_cast<unsigned char>((*raster)[i + 2]))];
    std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
    // The map yields names alphabetically and the stable sort keeps that order for equal counts,
    // so blue and red at 128 each always rank blue first.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < ranked.size() && i < 2; ++i)
      facts.colours.push_back(ranked[i].first);
  }
  if (auto text = run_program({"tesseract", picture.path(), "stdout"}))
    facts.text = collapse_space(*text);
  return facts;
}

std::string orientation(const ImageFacts& facts) {
  if (facts.width > facts.height) return "landscape";
  if (facts.height > facts.width) return "portrait";
  return "square";
}

std::string caption(const ImageFacts& facts) {
  std::string text = "A " + orientation(facts) + " picture of " + std::to_string(facts.width) +
                     "x" + std::to_string(facts.height) + " pixels";
  if (!facts.colours.empty()) {
    text += ", mostly " + facts.colours[0];
    if (facts.colours.size() > 1) text += " and " + facts.colours[1];
  }
  if (!facts.text.empty()) {
    std::string shown = facts.text.substr(0, 120);
    text += ", showing the text \"" + shown + "\"";
  }
  text += ". (Described by the stand-in model server from the picture's size, colours and text.)";
  return text;
}

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Trailing characters reject the whole value: "80" gives 80, "80x" gives the fallback.
  return *end == '\0' ? value : fallback;
}

}  // namespace standin
