// The account and the share credentials a live share needs.
//
// `ReelhouseAccount` is the signed-in account (an endpoint and a token). `ShareCredentials`
// resolves what the live share uses from an optional account and the data-folder file
// "share.json" ({"endpoint", "token", "autoUpload"}), which is written outside the recorder.
//
// Threading: plain values; `resolve` reads a file on the caller's thread.
// Errors: none; an unreadable or malformed file reads as absent.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace recorder {

struct ReelhouseAccount {
  std::string endpoint;
  std::string token;
};

// Gives the signed-in account, or nothing.
using AccountStore = std::function<std::optional<ReelhouseAccount>()>;

struct ShareCredentials {
  std::string endpoint;  // without a trailing "/"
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
};

}  // namespace recorder
