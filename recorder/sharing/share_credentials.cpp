#include "recorder/sharing/share_credentials.h"

#include <nlohmann/json.hpp>

#include "platform/core/files.h"

namespace recorder {

namespace {
struct ShareFile {
  std::optional<std::string> endpoint;
  std::optional<std::string> token;
  std::optional<bool> autoUpload;
};

std::optional<ShareFile> readShareFile(const std::filesystem::path& path) {
  try {
    const nlohmann::json j = nlohmann::json::parse(platform::readFile(path));
    if (!j.is_object()) return std::nullopt;
    ShareFile f;
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) return std::nullopt;
      if (!it->is_string()) throw std::invalid_argument(key);
      return it->get<std::string>();
    };
    f.endpoint = text("endpoint");
    f.token = text("token");
    if (auto it = j.find("autoUpload"); it != j.end() && !it->is_null()) {
      if (!it->is_boolean()) return std::nullopt;
      f.autoUpload = it->get<bool>();
    }
    return f;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string withoutTrailingSlash(std::string endpoint) {
  if (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}
}  // namespace

std::optional<ShareCredentials> ShareCredentials::resolve(const std::optional<ReelhouseAccount>& account,
                                                          const std::filesystem::path& shareFile) {
  const auto file = readShareFile(shareFile);
  if (account) {
    return ShareCredentials{withoutTrailingSlash(account->endpoint), account->token,
                            file ? file->autoUpload : std::nullopt, true};
  }
  if (!file || !file->endpoint || file->endpoint->empty() || !file->token || file->token->empty()) return std::nullopt;
  return ShareCredentials{withoutTrailingSlash(*file->endpoint), *file->token, file->autoUpload, false};
}

std::filesystem::path ShareCredentials::defaultShareFile() { return platform::dataFolder() / "share.json"; }

}  // namespace recorder
