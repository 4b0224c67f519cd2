// A tiny stand-in for the local model server, used by tests of the code that
// starts one: "serve" listens on the address in OLLAMA_HOST ("127.0.0.1:PORT")
// and answers every connection with one small JSON reply until it is killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "serve") != 0) return 2;
  const char* host = std::getenv("OLLAMA_HOST");
  if (host == nullptr) return 2;
  std::string text = host;
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return 2;
  int port = std::atoi(text.c_str() + colon + 1);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    return 1;
  const std::string reply =
      "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 22\r\n\r\n"
      "{\"version\":\"0.0.0-t\"}\n";
  for (;;) {
    int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) continue;
    char buf[1024];
    (void)::recv(client, buf, sizeof buf, 0);
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}
