// DownloadUtils: makes a hub repository usable on this machine. It looks for the repository's
// bundles in a cache folder, fetches what is missing from the model hub (listing the repository's
// tree and downloading only the required bundles and the .json/.txt side files), and loads the
// requested bundles as models. A failed first load purges the repository folder and starts over
// once; when the first load found a damaged bundle and the second fails too, the error says both.
// Folders made by a load that fails are removed again when nothing landed in them.
//
//   auto models = auralith::DownloadUtils::loadModels(auralith::Repo::vad,
//       {auralith::ModelNames::VAD::sileroVadFile}, cacheRoot, platform::ComputeUnits::cpuOnly);
//
// A bundle is a folder named like "Encoder.mlmodelc" holding "model.onnx"; it counts as present
// when the folder exists and as loadable when the file is in it.
// Threading: every call is synchronous on the caller's thread; files are fetched one at a time.
// Do not load one repository into one cache root from two places at once.
// Errors: HuggingFaceDownloadError for hub answers, platform::Error for files ("File" domain with
// code 4 for a missing bundle, 259 for a damaged one), transport ("HttpClient") and models ("Model").
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/ml/model.h"
#include "platform/net/http_client.h"
#include "speech/foundation/models/repo.h"

namespace auralith {

class DownloadUtils {
 public:
  DownloadUtils() = delete;

  struct DownloadConfig {
    double timeout = 1800;
    static DownloadConfig defaultConfig() { return {}; }
  };

  class HuggingFaceDownloadError : public platform::Error {
   public:
    using Kind = platform::HuggingFaceDownloadErrorCode;
    static HuggingFaceDownloadError rateLimited(int statusCode, const std::string& message);
    // `statusCode`: the file request's HTTP status (0 when there was none).
    static HuggingFaceDownloadError downloadFailed(const std::string& path, const std::string& underlying,
                                                   int statusCode = 0);
    // `listingStatus`, `listingURL`: the first listing answered with a status outside 2xx on the
    // way (0 and empty when none).
    static HuggingFaceDownloadError modelNotFound(const std::string& path, int listingStatus = 0,
                                                  const std::string& listingURL = {});
    static HuggingFaceDownloadError invalidResponse();

    Kind kind() const { return static_cast<Kind>(code()); }
    int statusCode() const { return statusCode_; }
    const std::string& path() const { return path_; }
    // The request that was answered with `statusCode` (a refused listing); empty otherwise.
    const std::string& url() const { return url_; }

   private:
    HuggingFaceDownloadError(Kind kind, std::string text, int statusCode, std::string path, std::string url = {})
        : platform::Error(kind, std::move(text)),
          statusCode_(statusCode),
          path_(std::move(path)),
          url_(std::move(url)) {}
    int statusCode_;
    std::string path_;
    std::string url_;
  };

  using Models = std::map<std::string, std::shared_ptr<platform::Model>>;

  // One loaded model per requested bundle name; throws when any cannot be provided.
  static Models loadModels(Repo repo, const std::vector<std::string>& modelNames,
                           const std::filesystem::path& directory, platform::ComputeUnits computeUnits,
                           const std::optional<std::string>& variant = std::nullopt);

  // Why a model could not be provided, for a person: "no network: …", "the model hub <url>
  // answered <status> …", "the model is damaged: …", else the error's own text.
  static std::string failureReason(const std::exception& error);
  // True for a bundle that is there but cannot be opened (not a folder, no model file, or a model
  // file the runtime refuses).
  static bool isDamage(const std::exception& error);
  // Called in the handler of a purge-and-retry's second error: rethrows it, or, when the first
  // attempt found a damaged bundle (`damage`: that error's text) and the retry failed for another
  // reason, throws a damage error that says both.
  [[noreturn]] static void rethrowRetryFailure(const std::optional<std::string>& damage);

  // One GET with the hub's time-out and token; no status is checked.
  static platform::HttpResponse fetchWithAuth(const std::string& url);
  // The body of a successful GET, retried with exponential back-off (minBackoff × 2^(attempt−1) s).
  static std::string fetchHuggingFaceFile(const std::string& url, const std::string& description, int maxAttempts,
                                          double minBackoffSeconds);

  // The session of every hub request: the hub's time-out and the proxies of the environment,
  // fixed at first use.
  static const platform::HttpClient& sharedSession();
  // The hub token: the first of $HF_TOKEN, $HUGGING_FACE_HUB_TOKEN, $HUGGINGFACEHUB_API_TOKEN that
  // is set (even empty); read for every request.
  static std::optional<std::string> huggingFaceToken();
  // True when a listed repository path is safe to store below the repository folder: relative,
  // no component empty, ".", ".." or holding a backslash, no NUL or other control character.
  static bool isSafeRepositoryPath(const std::string& path);

 private:
  static Models loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                               const std::filesystem::path& directory, platform::ComputeUnits computeUnits,
                               const std::optional<std::string>& variant);
  static Models loadModelsIn(Repo repo, const std::vector<std::string>& modelNames,
                             const std::filesystem::path& repoFolder, const std::filesystem::path& directory,
                             platform::ComputeUnits computeUnits, const std::optional<std::string>& variant);
  static void downloadRepo(Repo repo, const std::filesystem::path& directory,
                           const std::optional<std::string>& variant);
};

}  // namespace auralith
