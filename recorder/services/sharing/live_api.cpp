#include "recorder/services/sharing/live_api.h"

#include <algorithm>
#include <cctype>

#include "platform/core/data/json.h"
#include "platform/core/error.h"

namespace recorder {

namespace {

// True for https, and for http to this machine.
bool mayCarryToken(const std::string& url) {
  const auto parts = platform::HttpClient::schemeAndHost(url);
  if (!parts) return false;
  const auto& [scheme, host] = *parts;
  return scheme == "https" ||
         (scheme == "http" && (host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0));
}

}  // namespace

LiveAPI::LiveAPI(std::string endpoint, std::string token)
    : endpoint_(std::move(endpoint)), token_(std::move(token)), client_({.timeoutSeconds = kTimeoutSeconds}) {
  if (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

platform::HttpRequest LiveAPI::request(const std::string& method, const std::string& path) const {
  platform::HttpRequest r;
  r.url = endpoint_ + path;
  r.method = method;
  r.headers = {{"Authorization", "Bearer " + token_}};
  r.followRedirects = false;  // a redirect could lead the token elsewhere
  return r;
}

std::string LiveAPI::send(platform::HttpRequest request, const std::string* body,
                          const std::string& contentType) const {
  if (!platform::HttpClient::isAbsoluteUrl(request.url))
    throw platform::Error(platform::LiveShareCode::noStatus, "Share server address is not a URL: " + endpoint_);
  if (!mayCarryToken(request.url))
    throw platform::Error(platform::LiveShareCode::noStatus, "Share server address must use https: " + endpoint_);
  if (body) {
    request.body = *body;
    request.headers.emplace_back("Content-Type", contentType);
  }
  const platform::HttpResponse response = client_.send(request);
  if (response.status < 200 || response.status > 299) {
    std::string head = response.body.substr(0, 160);
    // Invalid UTF-8 becomes U+FFFD, as a lenient decoder would show it.
    const std::string text = nlohmann::json(head).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    head = nlohmann::json::parse(text).get<std::string>();
    throw platform::Error(platform::LiveShareCode{response.status},
                          "Share server " + std::to_string(response.status) + ": " + head);
  }
  return response.body;
}

nlohmann::json LiveAPI::json(const std::string& method, const std::string& path, const nlohmann::json& body) const {
  const std::string text = body.dump();
  const std::string answer = send(request(method, path), &text, "application/json");
  std::optional<nlohmann::json> reply = platform::parseJson(answer);
  return reply && reply->is_object() ? std::move(*reply) : nlohmann::json::object();
}

bool LiveAPI::isSafeId(const std::string& id) {
  return !id.empty() && id.size() <= 128 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace recorder
