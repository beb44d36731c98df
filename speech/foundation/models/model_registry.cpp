#include "speech/foundation/models/model_registry.h"

#include <cctype>
#include <cstdlib>

#include "speech/foundation/logging/app_logger.h"

#ifndef AURALITH_DEFAULT_HUB_URL
#define AURALITH_DEFAULT_HUB_URL "https://huggingface.co"
#endif

namespace auralith {
namespace ModelRegistry {

namespace {

const AppLogger& logger() {
  static const AppLogger l("ModelRegistry");
  return l;
}

std::optional<std::string>& customBaseURL() {
  static std::optional<std::string> v;
  return v;
}

std::string checked(std::string text) {
  if (!parsesAsURL(text)) throw Error(text);
  return text;
}

struct Authority {
  std::string scheme, userInfo, host;
  std::optional<int> port;
};

// Splits "scheme://[userinfo@]host[:port][/...]"; nothing when there is no authority.
std::optional<Authority> splitAuthority(const std::string& text) {
  const auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  Authority a;
  a.scheme = text.substr(0, sep);
  std::string rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    a.userInfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    a.host = rest.substr(0, close + 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') portText = rest.substr(close + 2);
  } else {
    const auto colon = rest.rfind(':');
    a.host = rest.substr(0, colon);
    if (colon != std::string::npos) portText = rest.substr(colon + 1);
  }
  if (!portText.empty()) {
    for (char c : portText)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    if (portText.size() > 5 || std::stoi(portText) > 65535) return std::nullopt;
    a.port = std::stoi(portText);
  }
  return a;
}

}  // namespace

bool parsesAsURL(const std::string& text) {
  static const std::string allowed = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return false;
      i += 2;
    } else if (!std::isalnum(c) && allowed.find(static_cast<char>(c)) == std::string::npos) {
      return false;
    }
  }
  return true;
}

std::string redactUserInfo(const std::string& text) {
  const auto sep = text.find("://");
  if (sep == std::string::npos) return text;
  const auto authorityEnd = text.find_first_of("/?#", sep + 3);
  const auto at = text.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at == std::string::npos || at < sep + 3) return text;
  return text.substr(0, sep + 3) + text.substr(at + 1);
}

std::string baseURL() {
  if (customBaseURL()) return *customBaseURL();
  if (const char* v = std::getenv("REGISTRY_URL")) return v;
  if (const char* v = std::getenv("MODEL_REGISTRY_URL")) return v;
  return AURALITH_DEFAULT_HUB_URL;
}

void setBaseURL(std::string url) { customBaseURL() = std::move(url); }

std::string apiModels(const std::string& repository, const std::string& subPath) {
  return checked(baseURL() + "/api/models/" + repository + "/" + subPath);
}
std::string resolveModel(const std::string& repository, const std::string& path) {
  return checked(baseURL() + "/" + repository + "/resolve/main/" + path);
}
std::string apiDatasets(const std::string& repository, const std::string& subPath) {
  return checked(baseURL() + "/api/datasets/" + repository + "/" + subPath);
}
std::string resolveDataset(const std::string& repository, const std::string& path) {
  return checked(baseURL() + "/datasets/" + repository + "/resolve/main/" + path);
}
std::string resolveDatasetBase(const std::string& repository) {
  return baseURL() + "/datasets/" + repository + "/resolve/main";
}

std::optional<platform::ProxyServer> parseProxyURL(const std::string& value, const std::string& type) {
  if (type != "HTTPS" && type != "HTTP") return std::nullopt;
  const auto a = parsesAsURL(value) ? splitAuthority(value) : std::nullopt;
  if (!a || a->host.empty() || !a->port) {
    // The value may carry a password: the log gets it without its user-info part.
    logger().warning("Invalid " + type + " proxy URL: " + redactUserInfo(value));
    return std::nullopt;
  }
  logger().info("Configured " + type + " proxy: " + a->host + ":" + std::to_string(*a->port));
  return platform::ProxyServer{a->host, *a->port};
}

std::optional<ProxySettings> configureProxySettings() {
  ProxySettings s;
  if (const char* v = std::getenv("https_proxy")) s.https = parseProxyURL(v, "HTTPS");
  if (const char* v = std::getenv("http_proxy")) s.http = parseProxyURL(v, "HTTP");
  if (!s.https && !s.http) return std::nullopt;
  return s;
}

}  // namespace ModelRegistry
}  // namespace auralith
