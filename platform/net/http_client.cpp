#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/core/error.h"

namespace platform {

std::optional<std::string> HttpResponse::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return std::nullopt;
}

namespace {

static_assert(static_cast<int>(HttpClientCode::failedInit) == CURLE_FAILED_INIT &&
              static_cast<int>(HttpClientCode::couldNotResolveHost) == CURLE_COULDNT_RESOLVE_HOST &&
              static_cast<int>(HttpClientCode::writeError) == CURLE_WRITE_ERROR);

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse* response = nullptr;
  std::FILE* file = nullptr;
  const HttpClient::Progress* progress = nullptr;
  const HttpClient::Receiver* receiver = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* curl = nullptr;
  bool responded = false;
  bool stopped = false;
  bool writeFailed = false;
};

// Tells a stream's receiver the final status once; false when it stops the transfer.
bool respond(Transfer* t) {
  if (t->responded) return true;
  t->responded = true;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->receiver->onResponse && !t->receiver->onResponse(static_cast<int>(status))) {
    t->stopped = true;
    return false;
  }
  return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->receiver) {
    if (!respond(t)) return 0;
    if (t->receiver->onData && !t->receiver->onData(std::string_view(data, n))) {
      t->stopped = true;
      return 0;
    }
    return n;
  }
  if (t->file) {
    if (std::fwrite(data, 1, n, t->file) != n) {
      t->writeFailed = true;
      return 0;
    }
    return n;
  }
  t->response->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response->headers.clear();  // a new response (after a redirect or a 100 Continue)
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string value = line.substr(colon + 1);
  const auto b = value.find_first_not_of(" \t");
  const auto e = value.find_last_not_of(" \t\r\n");
  value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
  t->response->headers.emplace_back(std::move(name), std::move(value));
  return n;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && t->cancel->load()) return 1;
  if (t->progress && *t->progress) return (*t->progress)(dlnow, dltotal) ? 0 : 1;
  return 0;
}

std::string proxyText(const ProxyServer& p) { return p.host + ":" + std::to_string(p.port); }

}  // namespace

HttpClient::HttpClient(Configuration configuration) : configuration_(std::move(configuration)) { globalInit(); }

std::optional<std::string> HttpClient::resolve(const std::string& base, const std::string& reference) {
  CURLU* u = curl_url();
  std::optional<std::string> result;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) result = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  return result;
}

bool HttpClient::isAbsoluteUrl(const std::string& text) {
  CURLU* u = curl_url();
  const bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char* host = nullptr;
  const bool hasHost = ok && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  curl_url_cleanup(u);
  return hasHost;
}

std::optional<std::pair<std::string, std::string>> HttpClient::schemeAndHost(const std::string& text) {
  CURLU* u = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<std::pair<std::string, std::string>> parts;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
    parts.emplace(scheme, host);
    for (std::string* p : {&parts->first, &parts->second})
      std::transform(p->begin(), p->end(), p->begin(), [](unsigned char c) { return std::tolower(c); });
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return parts;
}

static HttpResponse perform(const HttpClient::Configuration& config, const HttpRequest& request, Transfer& t,
                            bool withMethod = false) {
  HttpResponse response;
  t.response = &response;
  CURL* curl = curl_easy_init();
  if (!curl) throw Error(HttpClientCode::failedInit, "Could not start an HTTP transfer");
  t.curl = curl;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  if (withMethod && request.body) headers = curl_slist_append(headers, "Expect:");  // the body goes at once
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  if (withMethod) {
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "GET" || request.body) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeoutSeconds * 1000));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (request.rangeStart) curl_easy_setopt(curl, CURLOPT_RANGE, (std::to_string(*request.rangeStart) + "-").c_str());
  // The session's proxies replace curl's own reading of the environment.
  const bool secure = request.url.rfind("https:", 0) == 0;
  const auto& proxy = secure ? config.httpsProxy : config.httpProxy;
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxyText(*proxy).c_str() : "");
  if ((t.progress && *t.progress) || t.cancel) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = curl_easy_perform(curl);
  if (t.stopped) rc = CURLE_OK;
  else if (rc == CURLE_OK && t.receiver) respond(&t);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (t.writeFailed) throw Error(HttpClientCode::writeError, "Could not write the downloaded data");
  if (rc != CURLE_OK)
    throw Error(HttpClientCode{static_cast<int>(rc)},
                std::string(*errorText ? errorText : curl_easy_strerror(rc)) + " (" + request.url + ")");
  response.status = static_cast<int>(status);
  response.stopped = t.stopped;
  return response;
}

HttpResponse HttpClient::get(const HttpRequest& request) const {
  Transfer t;
  return perform(configuration_, request, t);
}

HttpResponse HttpClient::send(const HttpRequest& request) const {
  Transfer t;
  return perform(configuration_, request, t, true);
}

HttpResponse HttpClient::post(const HttpRequest& request, const std::string& body) const {
  HttpRequest r = request;
  r.method = "POST";
  r.body = body;
  return send(r);
}

HttpResponse HttpClient::stream(const HttpRequest& request, const Receiver& receiver,
                                const std::atomic<bool>* cancel) const {
  Transfer t;
  t.receiver = &receiver;
  t.cancel = cancel;
  return perform(configuration_, request, t);
}

HttpResponse HttpClient::download(const HttpRequest& request, const std::filesystem::path& file, bool append,
                                  const Progress& progress) const {
  Transfer t;
  t.file = std::fopen(file.c_str(), append ? "ab" : "wb");
  if (!t.file) throw Error::fromErrno(errno, "Could not open " + file.string());
  t.progress = &progress;
  try {
    auto r = perform(configuration_, request, t);
    std::FILE* f = std::exchange(t.file, nullptr);
    if (std::fclose(f) != 0) throw Error::fromErrno(errno, "Could not write " + file.string());
    return r;
  } catch (...) {
    if (t.file) std::fclose(t.file);
    throw;
  }
}

}  // namespace platform
