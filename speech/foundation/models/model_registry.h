// ModelRegistry: the model hub's base URL (a set value, else $REGISTRY_URL, else
// $MODEL_REGISTRY_URL, else the public hub), the URL shapes built on it, and the download
// proxies read from $https_proxy and $http_proxy.
//
// Threading: set `setBaseURL` before any download starts; everything else may run anywhere.
#pragma once

#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/net/http_client.h"

namespace auralith {

namespace ModelRegistry {

// Thrown when an assembled URL text does not parse; what() is "Invalid URL construction: " + text.
class Error : public platform::Error {
 public:
  explicit Error(std::string url)
      : platform::Error(platform::ModelRegistryCode::invalidURL, "Invalid URL construction: " + url),
        url_(std::move(url)) {}
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

std::string baseURL();
// Replaces the base URL for the rest of the process (there is no way back).
void setBaseURL(std::string url);

std::string apiModels(const std::string& repository, const std::string& subPath);
std::string resolveModel(const std::string& repository, const std::string& path);
std::string apiDatasets(const std::string& repository, const std::string& subPath);
std::string resolveDataset(const std::string& repository, const std::string& path);
std::string resolveDatasetBase(const std::string& repository);

// The proxies of $https_proxy and $http_proxy (lower case only); nothing when neither is valid.
struct ProxySettings {
  std::optional<platform::ProxyServer> https;
  std::optional<platform::ProxyServer> http;
};
std::optional<ProxySettings> configureProxySettings();
// One proxy value: it needs a host and an explicit port ("http://proxy:3128"); `type` is "HTTPS"
// or "HTTP". Logs what it configured, or a warning for an invalid value (never its password).
std::optional<platform::ProxyServer> parseProxyURL(const std::string& value, const std::string& type);

// True when `text` parses as a URL reference (absolute or relative): only characters a URL may
// hold, and well-formed percent escapes.
bool parsesAsURL(const std::string& text);
// `text` with any "user:password@" of its authority removed.
std::string redactUserInfo(const std::string& text);

}  // namespace ModelRegistry

}  // namespace auralith
