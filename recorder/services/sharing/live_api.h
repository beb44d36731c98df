// LiveAPI: the share service's HTTP calls, bound to one base URL and bearer token.
//
//   LiveAPI api{"https://share.example", token};
//   nlohmann::json created = api.json("POST", "/api/shares", {{"title", base}, {"live", true}});
//   api.send(api.request("PUT", "/api/shares/" + id + "/live/init"), bytes, "application/octet-stream");
//
// Safety: the token travels only over https, or to a loopback host (a local service); a call to
// any other address is refused before anything is sent. Share ids (from the service or a take's
// share file) go into paths only when `isSafeId` holds.
//
// Threading: any thread; each call blocks (30 s time-out).
// Errors: an answer outside 200…299 throws platform::Error(LiveShareCode{status}, "Share server
// <status>: <the first 160 bytes of the body>"); a refused address throws ("LiveShare", 0, …); a
// transport failure throws the HTTP client's error unchanged.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/net/http_client.h"

namespace recorder {

class LiveAPI {
 public:
  static constexpr double kTimeoutSeconds = 30;

  LiveAPI(std::string endpoint, std::string token);

  const std::string& endpoint() const { return endpoint_; }
  // The request for a method and a path that starts with "/": base URL + path, the bearer header.
  platform::HttpRequest request(const std::string& method, const std::string& path) const;
  // Sends it with `body` (when given) as `contentType`; the answer's body.
  std::string send(platform::HttpRequest request, const std::string* body = nullptr,
                   const std::string& contentType = {}) const;
  // Sends a JSON object; the answer's JSON object, or an empty one when the answer is not one.
  nlohmann::json json(const std::string& method, const std::string& path, const nlohmann::json& body) const;

  // One path segment of letters, digits, "-" and "_" (at most 128 of them).
  static bool isSafeId(const std::string& id);

 private:
  std::string endpoint_;
  std::string token_;
  platform::HttpClient client_;
};

}  // namespace recorder
