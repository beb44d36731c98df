// A share service on 127.0.0.1 for the live-share tests: it creates shares, takes every upload,
// answers chosen calls with failures, and keeps every request in order.
#pragma once

#include <stdlib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/files/files.h"
#include "recorder/base/foundation/trace.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace recorder::testing {

class ShareStub {
 public:
  using Request = testing_support::HttpTestServer::Request;
  using Response = testing_support::HttpTestServer::Response;

  // "METHOD target" → how many times that call fails (503) before it succeeds.
  std::map<std::string, int> failures;
  int createStatus = 200;
  nlohmann::json createReply{{"id", "s1"}, {"url", "https://share.example/s/s1"}};

  std::string endpoint() const { return server_.url("/"); }
  std::vector<Request> requests() const { return server_.requests(); }
  // "METHOD target" of every request, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

 private:
  Response answer(const Request& r) {
    const std::string key = r.method + " " + r.target;
    std::lock_guard lock(mutex_);
    if (auto it = failures.find(key); it != failures.end() && it->second > 0) {
      --it->second;
      return {503, {}, "busy"};
    }
    if (key == "POST /api/shares") return {createStatus, {{"Content-Type", "application/json"}}, createReply.dump()};
    return {200, {}, ""};
  }

  std::mutex mutex_;
  testing_support::HttpTestServer server_{[this](const Request& r) { return answer(r); }};
};

// A home folder of the test process's own (trace log, data folder), made on first use.
inline const std::filesystem::path& privateHome() {
  static testing_support::TempDir home("orvanta-sharing-home");
  static const bool set = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    std::filesystem::create_directories(home.path() / "Library" / "Logs");
    ::setenv("REELHOUSE_NO_KEYCHAIN", "1", 1);
    return true;
  }();
  (void)set;
  return home.path();
}

// Everything traced so far.
inline std::string traced() {
  TraceFile::flush();
  std::error_code ec;
  return std::filesystem::exists(TraceFile::url(), ec) ? platform::readFile(TraceFile::url()) : std::string();
}

}  // namespace recorder::testing
