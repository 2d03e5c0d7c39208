// Loopback servers for the client tests: RunningServer, which runs a
// cpp-httplib server (plain or TLS) on a free port; LoopbackServer, one that
// records every request as it came off the wire and answers through a
// replaceable handler; and LoopbackListener, the raw socket under the
// servers that misbehave on the wire in ways httplib will not.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrelon::apiclient::v20231101::test_support {

// Serves `server`, its routes set, on a free port of 127.0.0.1 on a thread
// of its own until destroyed.
class RunningServer {
 public:
  explicit RunningServer(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  int port() const { return port_; }

 private:
  httplib::Server& server_;
  std::thread thread_;
  int port_ = 0;
};

// Listens on a free port of 127.0.0.1 and serves each connection on a
// thread of its own with `serve(fd)`. A connection is closed when `serve`
// returns, unless it closed it first with Close (a close with unread data
// is how a server resets a connection). The destructor stops accepting,
// shuts down the connections still open, so that a `serve` blocked in recv
// returns, and joins every thread.
class LoopbackListener {
 public:
  using Serve = std::function<void(int fd)>;

  explicit LoopbackListener(Serve serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted_;
        std::lock_guard<std::mutex> lock(mu_);
        open_.insert(c);
        workers_.emplace_back([this, c] {
          serve_(c);
          Close(c);
        });
      }
    });
  }
  ~LoopbackListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http") const { return scheme + "://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }

  // Closes a connection of `serve` now; later calls for it do nothing.
  void Close(int c) {
    std::lock_guard<std::mutex> lock(mu_);
    if (open_.erase(c) > 0) ::close(c);
  }

  // Reads from `c` into `buffer` until it holds a request head (up to the
  // blank line) and, when `with_body`, the Content-Length body after it.
  // Returns the head's length, or npos when the peer closed first.
  static std::size_t ReadRequest(int c, std::string& buffer, bool with_body = true) {
    char buf[65536];
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive(c, buffer, buf, sizeof buf)) return std::string::npos;
    }
    std::size_t length = 0;
    if (auto at = buffer.find("Content-Length: "); with_body && at != std::string::npos && at < end) {
      length = std::stoul(buffer.substr(at + 16));
    }
    while (buffer.size() < end + 4 + length) {
      if (!Receive(c, buffer, buf, sizeof buf)) return std::string::npos;
    }
    return end;
  }

  static void Send(int c, const std::string& bytes) { ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  static bool Receive(int c, std::string& buffer, char* buf, std::size_t size) {
    ssize_t n = ::recv(c, buf, size, 0);
    if (n <= 0) return false;
    buffer.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::atomic<int> accepted_{0};
};

struct SeenRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  httplib::Headers headers;
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_tcp_nodelay(true);  // no Nagle delay on kept-alive connections
    server_.set_keep_alive_max_count(100000);
    // Catch-all routes (not the pre-routing hook, which runs before the body is read).
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({req.method, req.target, req.headers, req.body});
        h = handler_;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 200;
        res.set_content("ok", "text/plain");
      }
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    server_.Delete(".*", handle);
    server_.Patch(".*", handle);
    running_ = std::make_unique<RunningServer>(server_);
  }

  int port() const { return running_->port(); }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  void set_handler(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  SeenRequest last() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
  }

 private:
  httplib::Server server_;
  std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
  std::unique_ptr<RunningServer> running_;  // last: stops before the members above go
};

}  // namespace kestrelon::apiclient::v20231101::test_support
