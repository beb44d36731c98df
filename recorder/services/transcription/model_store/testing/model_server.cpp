#include "recorder/services/transcription/model_store/testing/model_server.h"

#include "platform/crypto/sha256.h"

namespace recorder::testing {

using Server = testing_support::HttpTestServer;

ModelServer::ModelServer() : server_([this](const Server::Request& r) { return answer(r); }) {}

void ModelServer::setManifest(std::string body, int status) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(body);
  manifestStatus_ = status;
}

void ModelServer::addFile(const std::string& target, std::string content) {
  std::lock_guard lock(mutex_);
  files_[target] = std::move(content);
}

void ModelServer::setFault(const std::string& target, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[target] = fault;
}

std::vector<std::string> ModelServer::rangesOf(const std::string& target) const {
  std::vector<std::string> ranges;
  for (const auto& r : server_.requests())
    if (r.target == target) {
      const auto it = r.headers.find("range");
      ranges.push_back(it == r.headers.end() ? "" : it->second);
    }
  return ranges;
}

Server::Response ModelServer::answer(const Server::Request& request) {
  std::lock_guard lock(mutex_);
  if (request.target == "/models/manifest.json")
    return {manifestStatus_, {{"Content-Type", "application/json"}}, manifestStatus_ == 200 ? manifest_ : "", {}};
  const auto file = files_.find(request.target);
  if (file == files_.end()) return {404, {}, "", {}};
  Fault& fault = faults_[request.target];
  if (fault.status) return {*fault.status, {}, "", {}};
  const std::string& content = file->second;
  Server::Response response{200, {}, content, {}};
  const auto range = request.headers.find("range");
  if (range != request.headers.end() && !fault.ignoreRange && range->second.rfind("bytes=", 0) == 0) {
    const size_t from = std::stoull(range->second.substr(6));
    if (from >= content.size()) return {416, {{"Content-Range", "bytes */" + std::to_string(content.size())}}, "", {}};
    response = {206,
                {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/" +
                                       std::to_string(content.size())}},
                content.substr(from),
                {}};
  }
  if (fault.dropAfterBytes) {
    response.dropAfterBytes = fault.dropAfterBytes;
    fault.dropAfterBytes.reset();
  }
  return response;
}

std::string sha256Hex(const std::string& content) {
  platform::Sha256 digest;
  digest.update(content);
  return digest.finishHex();
}

}  // namespace recorder::testing
