// FakeHub: a model hub on 127.0.0.1 for tests. It serves the listing route
// "/api/models/<repo>/tree/main[/<dir>]" (one directory per request) and the file route
// "/<repo>/resolve/main/<path>" from files the test puts in it; a route can be made to answer
// with another status, and extra raw listing entries can be added to a directory.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"

namespace auralith::testing {

class FakeHub {
 public:
  FakeHub();

  void addFile(const std::string& repo, const std::string& path, std::string content);
  // Answers requests whose target equals `target` with `status` and an HTML error page, as web
  // servers do.
  void failTarget(const std::string& target, int status);
  // Adds a raw entry ({"path": ..., "type": ...}) to the listing of `dir` ("" for the root).
  void addListingEntry(const std::string& repo, const std::string& dir, const std::string& path,
                       const std::string& type);

  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::vector<testing_support::HttpTestServer::Request> requests() const { return server_.requests(); }
  // Requests whose target starts with `prefix`.
  std::vector<std::string> targets(const std::string& prefix = "") const;
  void clearRequests() { server_.clearRequests(); }

 private:
  testing_support::HttpTestServer::Response answer(const testing_support::HttpTestServer::Request& request);

  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::string>> files_;  // repo -> path -> content
  std::map<std::string, int> failures_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> extraEntries_;  // repo + "|" + dir
  testing_support::HttpTestServer server_;
};

}  // namespace auralith::testing
