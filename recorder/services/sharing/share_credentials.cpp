#include "recorder/services/sharing/share_credentials.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/core/data/json.h"
#include "platform/core/files/files.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace {

struct ShareFile {
  std::optional<std::string> endpoint;
  std::optional<std::string> token;
  std::optional<bool> autoUpload;
};

// The file's fields; nothing when it is missing, unreadable, open to others, or a key has the
// wrong type.
std::optional<ShareFile> readShareFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    // The file holds a bearer token: one that others may read could have been read already.
    trace("Ignoring " + path.string() + ": it may be read by other users (chmod 600 it)");
    return std::nullopt;
  }
  const std::optional<nlohmann::json> parsed = platform::readJsonFile(path);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  ShareFile f;
  for (auto [key, field] : {std::pair{"endpoint", &f.endpoint}, std::pair{"token", &f.token}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  if (auto it = j.find("autoUpload"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    f.autoUpload = it->get<bool>();
  }
  return f;
}

std::string withoutTrailingSlash(std::string endpoint) {
  if (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

}  // namespace

std::optional<ReelhouseAccount> ReelhouseAccount::decode(const std::string& json) {
  const std::optional<nlohmann::json> parsed = platform::parseJson(json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  auto endpoint = j.find("endpoint"), token = j.find("token");
  if (endpoint == j.end() || !endpoint->is_string() || token == j.end() || !token->is_string()) return std::nullopt;
  ReelhouseAccount a{endpoint->get<std::string>(), token->get<std::string>(), std::nullopt, std::nullopt};
  for (auto [key, field] : {std::pair{"email", &a.email}, std::pair{"userId", &a.userId}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return a;
}

std::pair<std::optional<ReelhouseAccount>, int32_t> AccountStore::read(std::vector<platform::SecretItem> items) {
  std::erase_if(items, [](const platform::SecretItem& i) { return !i.account; });
  if (items.empty()) return {std::nullopt, kItemNotFound};
  // Newest first; an item without a date counts as the distant past.
  std::stable_sort(items.begin(), items.end(), [](const platform::SecretItem& a, const platform::SecretItem& b) {
    return a.modifiedSeconds.value_or(INT64_MIN) > b.modifiedSeconds.value_or(INT64_MIN);
  });
  int32_t status = kItemNotFound;
  for (const auto& item : items) {
    status = item.secret ? 0 : kItemNotFound;
    if (!item.secret) continue;
    auto account = ReelhouseAccount::decode(*item.secret);
    if (account && !account->endpoint.empty() && !account->token.empty()) return {std::move(account), 0};
  }
  return {std::nullopt, status};
}

std::optional<ReelhouseAccount> AccountStore::current() {
  if (std::getenv("REELHOUSE_NO_KEYCHAIN")) return std::nullopt;
  static std::mutex mutex;
  static std::optional<std::optional<ReelhouseAccount>> cache;
  std::lock_guard lock(mutex);
  if (!cache) {
    std::vector<platform::SecretItem> items;
    try {
      items = platform::genericPasswords(kService);
    } catch (const std::exception&) {
      // No keyring on this desktop (or it refused): no account.
    }
    cache = read(std::move(items)).first;
  }
  return *cache;
}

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

std::optional<ShareCredentials> ShareCredentials::current() {
  return resolve(AccountStore::current(), defaultShareFile());
}

}  // namespace recorder
