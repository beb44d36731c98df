// ModelServer: a model server on 127.0.0.1 for tests and probes. It serves a manifest at
// "/models/manifest.json" and files at any target, honours open-ended Range requests (206 with
// the rest, 416 past the end), and injects faults per target: a dropped connection after some
// bytes, 200 instead of 206, a forced status.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"

namespace recorder::testing {

class ModelServer {
 public:
  struct Fault {
    std::optional<size_t> dropAfterBytes;  // once: the next answer is cut after this many body bytes
    bool ignoreRange = false;              // answer 200 with the whole file to a Range request
    std::optional<int> status;             // answer with this status and no body
  };

  ModelServer();

  void setManifest(std::string body, int status = 200);
  // Serves `content` at `target` (e.g. "/models/aligner/1.0/model.onnx").
  void addFile(const std::string& target, std::string content);
  void setFault(const std::string& target, Fault fault);

  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::string manifestURL() const { return url("/models/manifest.json"); }
  std::vector<testing_support::HttpTestServer::Request> requests() const { return server_.requests(); }
  // The Range header of every request for `target`, "" for a request without one.
  std::vector<std::string> rangesOf(const std::string& target) const;
  void clearRequests() { server_.clearRequests(); }

 private:
  testing_support::HttpTestServer::Response answer(const testing_support::HttpTestServer::Request& request);

  mutable std::mutex mutex_;
  std::string manifest_;
  int manifestStatus_ = 404;
  std::map<std::string, std::string> files_;
  std::map<std::string, Fault> faults_;
  testing_support::HttpTestServer server_;
};

// The lower-case SHA-256 of `content`.
std::string sha256Hex(const std::string& content);

}  // namespace recorder::testing
