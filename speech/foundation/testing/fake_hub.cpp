#include "speech/foundation/testing/fake_hub.h"

#include <nlohmann/json.hpp>
#include <set>

namespace auralith::testing {

namespace {
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
}  // namespace

FakeHub::FakeHub() : server_([this](const auto& request) { return answer(request); }) {}

void FakeHub::addFile(const std::string& repo, const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  files_[repo][path] = std::move(content);
}

void FakeHub::failTarget(const std::string& target, int status) {
  std::lock_guard lock(mutex_);
  failures_[target] = status;
}

void FakeHub::addListingEntry(const std::string& repo, const std::string& dir, const std::string& path,
                              const std::string& type) {
  std::lock_guard lock(mutex_);
  extraEntries_[repo + "|" + dir].emplace_back(path, type);
}

std::vector<std::string> FakeHub::targets(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests())
    if (startsWith(r.target, prefix)) out.push_back(r.target);
  return out;
}

testing_support::HttpTestServer::Response FakeHub::answer(const testing_support::HttpTestServer::Request& request) {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(request.target); f != failures_.end())
    return {f->second, {}, "<html><body>Error</body></html>", {}};
  const std::string& t = request.target;
  if (startsWith(t, "/api/models/")) {
    const std::string rest = t.substr(12);
    const auto tree = rest.find("/tree/main");
    if (tree == std::string::npos) return {404, {}, "{\"error\":\"not found\"}", {}};
    const std::string repo = rest.substr(0, tree);
    std::string dir = rest.substr(tree + 10);
    if (!dir.empty()) dir = dir.substr(1);
    auto repoFiles = files_.find(repo);
    if (repoFiles == files_.end()) return {401, {}, "{\"error\":\"Repository not found\"}", {}};
    nlohmann::json listing = nlohmann::json::array();
    std::set<std::string> dirs;
    const std::string prefix = dir.empty() ? "" : dir + "/";
    for (const auto& [path, content] : repoFiles->second) {
      if (!startsWith(path, prefix)) continue;
      const std::string tail = path.substr(prefix.size());
      const auto slash = tail.find('/');
      if (slash == std::string::npos) {
        listing.push_back({{"type", "file"}, {"path", path}, {"size", content.size()}});
      } else if (dirs.insert(prefix + tail.substr(0, slash)).second) {
        listing.push_back({{"type", "directory"}, {"path", prefix + tail.substr(0, slash)}});
      }
    }
    for (const auto& [path, type] : extraEntries_[repo + "|" + dir])
      listing.push_back({{"type", type}, {"path", path}});
    return {200, {{"Content-Type", "application/json"}}, listing.dump(), {}};
  }
  const auto resolve = t.find("/resolve/main/");
  if (resolve != std::string::npos) {
    const std::string repo = t.substr(1, resolve - 1);
    const std::string path = percentDecode(t.substr(resolve + 14));
    auto repoFiles = files_.find(repo);
    if (repoFiles != files_.end()) {
      auto file = repoFiles->second.find(path);
      if (file != repoFiles->second.end()) return {200, {}, file->second, {}};
    }
  }
  return {404, {}, "Entry not found", {}};
}

}  // namespace auralith::testing
