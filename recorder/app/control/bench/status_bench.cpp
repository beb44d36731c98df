// control-status-bench: GET /status latency and throughput of a running recorder's control API.
//
//   control-status-bench <port> [requests per client] [clients...]
//
// For each number of concurrent clients (default 1, 8 and 64) every client sends its requests
// one after another, each on a new loopback connection (the server closes after each reply),
// and the bench prints one JSON line: clients, requests, p50 and p99 latency in milliseconds and
// requests per second. Not a test: run it by hand against `OrvantaRecorder --control-only`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One request; its latency in milliseconds, or a negative number when it failed.
double getStatus(uint16_t port, const std::string& request) {
  const auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  std::string reply;
  char buf[4096];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
  if (fd >= 0) ::close(fd);
  if (!ok || reply.rfind("HTTP/1.1 200 ", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: control-status-bench <port> [requests per client] [clients...]\n");
    return 2;
  }
  const auto port = uint16_t(std::atoi(argv[1]));
  const int perClient = argc > 2 ? std::atoi(argv[2]) : 200;
  std::vector<int> levels;
  for (int i = 3; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  if (levels.empty()) levels = {1, 8, 64};
  const std::string request =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nx-reelhouse: 1\r\n\r\n";

  for (int clients : levels) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        for (int i = 0; i < perClient; ++i) latencies[size_t(c)].push_back(getStatus(port, request));
      });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    int failed = 0;
    for (auto& l : latencies)
      for (double v : l) v < 0 ? void(++failed) : all.push_back(v);
    std::sort(all.begin(), all.end());
    auto at = [&](double q) {
      return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(q * double(all.size())))];
    };
    std::printf(
        "{\"clients\":%d,\"requests\":%zu,\"failed\":%d,\"p50Ms\":%.3f,\"p99Ms\":%.3f,\"requestsPerSecond\":%.0f}\n",
        clients, all.size(), failed, at(0.50), at(0.99), double(all.size()) / seconds);
    std::fflush(stdout);
  }
  return 0;
}
