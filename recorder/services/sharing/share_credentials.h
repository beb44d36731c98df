// The account and the share credentials a live share needs.
//
// `ReelhouseAccount` is the signed-in account: an endpoint and a token (plus the e-mail address
// and user id the editor stores with them), kept by the editor as generic-password items of the
// service `AccountStore::kService` in the user's keyring, as JSON. `AccountStore::current()`
// reads it once per process. `ShareCredentials::resolve` combines an optional account with the
// data-folder file "share.json" ({"endpoint", "token", "autoUpload"}), also written outside the
// recorder.
//
// Secrets: a "share.json" that the group or others may read is ignored (traced without its
// content); no token is ever traced.
//
// Threading: any thread; `current` and `resolve` block on the keyring and the file.
// Errors: none; an unreadable keyring, item or file reads as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/secret_service.h"

namespace recorder {

struct ReelhouseAccount {
  std::string endpoint;
  std::string token;
  std::optional<std::string> email;
  std::optional<std::string> userId;
  friend bool operator==(const ReelhouseAccount&, const ReelhouseAccount&) = default;

  // The account in the JSON text of a keyring item: "endpoint" and "token" strings required,
  // "email" and "userId" strings or null; nothing when it does not decode.
  static std::optional<ReelhouseAccount> decode(const std::string& json);
};

struct AccountStore {
  // The keyring service the editor stores its account items under.
  static constexpr const char* kService = "app.orvanta.reelhouse.account.v2";
  static constexpr int32_t kItemNotFound = -25300;

  // The signed-in account, read from the keyring on the first call and kept for the process;
  // nothing at once (without reading) while REELHOUSE_NO_KEYCHAIN is set.
  static std::optional<ReelhouseAccount> current();
  // One uncached lookup: the newest item (by modification time; undated ones last) holding a
  // complete account, with status 0; otherwise nothing with kItemNotFound when there are no
  // items, or the status of the last lookup.
  static std::pair<std::optional<ReelhouseAccount>, int32_t> read(std::vector<platform::SecretItem> items);
};

struct ShareCredentials {
  std::string endpoint;  // one trailing "/" removed
  std::string token;
  std::optional<bool> autoUpload;
  bool signedIn = false;

  // With an account: its endpoint and token, `autoUpload` from the file when it can be read,
  // `signedIn` true. Without: the file's endpoint and token when both are present and not
  // empty, its `autoUpload`, `signedIn` false; otherwise nothing.
  static std::optional<ShareCredentials> resolve(const std::optional<ReelhouseAccount>& account,
                                                 const std::filesystem::path& shareFile);
  // "share.json" in the recorder's data folder.
  static std::filesystem::path defaultShareFile();
  // The credentials of the signed-in account and the default file.
  static std::optional<ShareCredentials> current();
};

}  // namespace recorder
