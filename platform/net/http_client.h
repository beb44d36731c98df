// HttpClient: HTTP and HTTPS requests on libcurl (GETs, downloads, and requests of any method
// with a body), with the settings of one session: a time-out
// per request and optional proxies for plain and secure requests. A GET's body arrives in memory
// or in a file; ranges and progress are available for large files.
//
//   platform::HttpClient client({.timeoutSeconds = 1800});
//   auto r = client.get({.url = "https://example.org/x.json", .headers = {{"Authorization", "Bearer t"}}});
//   if (r.status == 200) use(r.body);
//
// Threading: a client may be used from several threads at once; each call is synchronous.
// Errors: a transport failure (no connection, time-out, a transfer cut short) throws
// platform::Error in the domain "HttpClient" with curl's code and text; any HTTP status is a
// response, not an error.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct ProxyServer {
  std::string host;
  int port = 0;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<int64_t> rangeStart;                         // "Range: bytes=<n>-"
  std::string method = "GET";                                // for send(): GET, POST, PUT, DELETE, …
  std::optional<std::string> body;                           // for send(): sent as it is
  bool followRedirects = true;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // empty when written to a file
  bool stopped = false;                                      // a stream's receiver stopped it
  std::optional<std::string> header(const std::string& lowerName) const;
};

class HttpClient {
 public:
  struct Configuration {
    double timeoutSeconds = 60;
    std::optional<ProxyServer> httpProxy;   // for http:// URLs
    std::optional<ProxyServer> httpsProxy;  // for https:// URLs
  };
  // Called with the bytes received so far and the expected total (0 when unknown); returning
  // false stops the transfer, which then throws.
  using Progress = std::function<bool(int64_t received, int64_t expected)>;

  HttpClient() : HttpClient(Configuration{}) {}
  explicit HttpClient(Configuration configuration);

  const Configuration& configuration() const { return configuration_; }

  HttpResponse get(const HttpRequest& request) const;
  // Sends the request with its method and body; the body of the answer arrives in memory.
  HttpResponse send(const HttpRequest& request) const;
  // Sends `body` as the request's content with POST (the headers say its type).
  HttpResponse post(const HttpRequest& request, const std::string& body) const;
  // Writes the body to `file` (created, or appended to when `append`); the response's body stays
  // empty. The file is written whatever the status: the caller judges it.
  HttpResponse download(const HttpRequest& request, const std::filesystem::path& file, bool append = false,
                        const Progress& progress = {}) const;

  // A transfer whose body the caller takes as it arrives. `onResponse` is called once with the
  // final status (after redirects), before the first body block, or at the end when the body is
  // empty; `onData` gets each block. Either may return false to stop the transfer: the call
  // then returns the response with `stopped` set instead of throwing. When `cancel` is given
  // and becomes true, the transfer ends with an error (checked about once a second at least).
  struct Receiver {
    std::function<bool(int status)> onResponse;
    std::function<bool(std::string_view data)> onData;
  };
  HttpResponse stream(const HttpRequest& request, const Receiver& receiver,
                      const std::atomic<bool>* cancel = nullptr) const;

  // `reference` resolved against the absolute URL `base` (RFC 3986), in absolute form; nothing
  // when either is not a valid URL (reference).
  static std::optional<std::string> resolve(const std::string& base, const std::string& reference);

  // True when `text` is a URL curl can parse with a scheme and a host.
  static bool isAbsoluteUrl(const std::string& text);
  // The scheme and host of such a URL, in lower case (an IPv6 host in brackets); none otherwise.
  static std::optional<std::pair<std::string, std::string>> schemeAndHost(const std::string& text);

 private:
  Configuration configuration_;
};

}  // namespace platform
