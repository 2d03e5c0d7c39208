// The executable's contract with e2e scripts: URL on stdout and in --url-file,
// clean exit on SIGTERM, status 2 for a bad flag.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.h"

namespace kestrelon::mockapi {
namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's stdout
};

Child Spawn(std::vector<std::string> args) {
  // Everything that allocates happens before fork.
  args.insert(args.begin(), KESTRELON_MOCK_API_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    close(fds[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// Reads one line within a few seconds (empty on timeout or end of output).
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || read(fd, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
}

// Exit status, or -1 when the child is still running after a few seconds.
int WaitExit(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(ProcessTest, PrintsItsUrlAndStopsOnSigterm) {
  fs::path url_file = fs::temp_directory_path() / ("mockapi-url-" + RandomHex(6));
  Child child = Spawn({"--port", "0", "--token", kToken, "--url-file", url_file.string()});
  std::string url = ReadLine(child.out);
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:\d+/api)"))) << url;
  std::string from_file;
  std::getline(std::ifstream(url_file), from_file);
  EXPECT_EQ(from_file, url);

  httplib::Client client(url.substr(0, url.size() - 4));
  auto r = client.Get("/api/collections", ApiHeaders());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  EXPECT_FALSE(fs::exists(url_file));
  close(child.out);
}

TEST(ProcessTest, RefusesUnknownFlags) {
  Child child = Spawn({"--no-such-flag"});
  EXPECT_EQ(WaitExit(child.pid), 2);
  close(child.out);
}

TEST_F(MockApiTest, ConcurrentWritesKeepTheCount) {
  constexpr int kThreads = 8, kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      httplib::Client c(server_->root_url());
      for (int i = 0; i < kEach; ++i) {
        std::string path = "/api/collections/shared/instances/" + std::to_string(t) + "-" + std::to_string(i);
        auto r = c.Put(path.c_str(), ApiHeaders(), R"({"data": {}})", "application/json");
        EXPECT_TRUE(r && r->status == 200);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Call("GET", "/collections/shared").body["instanceCount"], kThreads * kEach);
  EXPECT_EQ(Control("GET", "/requests").body.size(), static_cast<size_t>(kThreads * kEach + 1));
}

}  // namespace
}  // namespace kestrelon::mockapi
