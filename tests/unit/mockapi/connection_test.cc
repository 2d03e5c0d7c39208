// How the server treats connections: kept-alive replies come at once, and idle
// kept-alive connections do not hold back new clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fixture.h"

namespace kestrelon::mockapi {
namespace {

using Clock = std::chrono::steady_clock;

// A client's delayed ACK holds a reply split over two segments this long.
constexpr auto kDelayedAck = std::chrono::milliseconds(40);

// One plain TCP connection, so the test knows exactly which requests share it.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};  // every read ends, answered or not
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  // Sends a health check and reads the whole reply; its status (0: none).
  int Health() {
    static const std::string request = "GET /_control/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    std::string in;
    size_t body_at = std::string::npos;
    size_t length = 0;
    while (body_at == std::string::npos || in.size() < body_at + length) {
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      in.append(buf, static_cast<size_t>(n));
      if (body_at == std::string::npos && (body_at = in.find("\r\n\r\n")) != std::string::npos) {
        body_at += 4;
        std::string head = in.substr(0, body_at);
        for (auto& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t at = head.find("content-length:");
        if (at == std::string::npos) return 0;
        length = std::stoul(head.substr(at + 15));
      }
    }
    return in.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(in.substr(9, 3)) : 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(MockApiTest, KeptAliveRepliesDoNotWaitForTheDelayedAck) {
  Connection conn(server_->port());
  ASSERT_TRUE(conn.connected());
  std::vector<Clock::duration> times;
  for (int i = 0; i < 12; ++i) {
    auto start = Clock::now();
    ASSERT_EQ(conn.Health(), 200) << "request " << i;
    times.push_back(Clock::now() - start);
  }
  // A stall shows on every request after the first; the median is robust
  // against one slow scheduling moment on a busy machine.
  std::sort(times.begin() + 1, times.end());
  auto median = times[1 + (times.size() - 1) / 2];
  EXPECT_LT(median, kDelayedAck / 2) << std::chrono::duration<double, std::milli>(median).count() << " ms";
}

TEST_F(MockApiTest, IdleKeptAliveConnectionsLeaveRoomForAnotherClient) {
  // More idle kept-alive connections than any fixed pool of workers would
  // hold; a blocked request waits until an idle connection times out (seconds).
  constexpr int kIdle = 80;
  constexpr auto kPrompt = std::chrono::milliseconds(500);
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i <= kIdle; ++i) {
    conns.push_back(std::make_unique<Connection>(server_->port()));
    ASSERT_TRUE(conns.back()->connected()) << "connection " << i;
    auto start = Clock::now();
    ASSERT_EQ(conns.back()->Health(), 200) << "connection " << i;
    EXPECT_LT(Clock::now() - start, kPrompt) << "connection " << i;
  }
  // The idle connections still serve requests.
  EXPECT_EQ(conns.front()->Health(), 200);
  EXPECT_EQ(conns[kIdle / 2]->Health(), 200);
}

// Like a web server's gzip threshold: a small reply stays as it is, a large
// one (a list) is compressed for a client that accepts gzip.
TEST_F(MockApiTest, OnlyRepliesFromOneKiBAreCompressed) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Call("POST", "/collections", Json{{"slug", "c" + std::to_string(i)}}).status, 201);
  }
  httplib::Headers headers = ApiHeaders();
  headers.emplace("Accept-Encoding", "gzip");
  struct Case {
    const char* path;
    bool compressed;
  };
  for (const Case& c : {Case{"/collections/c1", false}, Case{"/collections", true}}) {
    Reply r = Call("GET", c.path, "", headers);
    ASSERT_EQ(r.status, 200) << c.path;
    auto encoding = r.headers.find("Content-Encoding");
    EXPECT_EQ(encoding != r.headers.end() && encoding->second == "gzip", c.compressed) << c.path;
    EXPECT_FALSE(r.body.is_null()) << c.path << ": " << r.text;
  }
}

}  // namespace
}  // namespace kestrelon::mockapi
