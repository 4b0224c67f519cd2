#include "support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace qm::test {
namespace {

// A socket bound to a loopback port the system picks, and that port (0 when
// none could be had); the caller closes the socket.
std::pair<int, std::uint16_t> bind_any_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 0};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  return {fd, port};
}

}  // namespace

std::uint16_t free_loopback_port() {
  return free_loopback_ports(1).front();
}

std::vector<std::uint16_t> free_loopback_ports(std::size_t count) {
  std::vector<int> held;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    auto [fd, port] = bind_any_loopback_port();
    if (fd >= 0) held.push_back(fd);
    ports.push_back(port);
  }
  for (int fd : held)
    ::close(fd);
  return ports;
}

}  // namespace qm::test
