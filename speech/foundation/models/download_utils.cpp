#include "speech/foundation/models/download_utils.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/core/data/json.h"
#include "platform/core/error.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/models/model_registry.h"
#include "speech/foundation/vector/system_info.h"

namespace auralith {

namespace fs = std::filesystem;
using Error = DownloadUtils::HuggingFaceDownloadError;

namespace {

const AppLogger& logger() {
  static const AppLogger l("DownloadUtils");
  return l;
}

platform::HttpRequest hubRequest(const std::string& url) {
  platform::HttpRequest r{url, {}, std::nullopt};
  if (auto token = DownloadUtils::huggingFaceToken()) r.headers.emplace_back("Authorization", "Bearer " + *token);
  return r;
}

std::string percentEncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) ||
        std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// True when `path` (made lexically normal) lies below `folder`.
bool staysInside(const fs::path& folder, const fs::path& path) {
  const auto f = folder.lexically_normal().string();
  const auto p = path.lexically_normal().string();
  return p.size() > f.size() && startsWith(p, f) && (f.back() == '/' || p[f.size()] == '/');
}

// How deep the listing descends: model repositories hold a few levels; a listing that keeps naming
// deeper (or the same) folders is refused.
constexpr int kMaxListingDepth = 32;

// Removes the empty folders at and below `folder`, deepest first (a bundle folder made for a file
// that never arrived would count as a present bundle).
void removeEmptyFolders(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) removeEmptyFolders(it->path());
  if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

// The first listing answered with a status outside 2xx.
struct RefusedListing {
  int status = 0;
  std::string url;
};

// `refused` keeps the first listing answered with a status outside 2xx: its body is an error page,
// not a listing, so the directory counts as empty, and the status explains a bundle that is
// missing afterwards.
void listDirectory(const std::string& remotePath, const std::string& path, const std::vector<std::string>& prefixes,
                   std::vector<std::string>& kept, RefusedListing& refused, int depth = 0) {
  if (depth > kMaxListingDepth) {
    logger().error("The listing of " + remotePath + " nests deeper than " + std::to_string(kMaxListingDepth) +
                   " folders");
    throw Error::invalidResponse();
  }
  const std::string sub = path.empty() ? "tree/main" : "tree/main/" + path;
  const auto url = ModelRegistry::apiModels(remotePath, sub);
  auto response = DownloadUtils::sharedSession().get(hubRequest(url));
  if (response.status == 429 || response.status == 503)
    throw Error::rateLimited(response.status, "Rate limited while listing files");
  if (response.status != 0 && (response.status < 200 || response.status > 299)) {
    logger().error("The listing " + ModelRegistry::redactUserInfo(url) + " answered " +
                   std::to_string(response.status));
    if (refused.status == 0) refused = {response.status, ModelRegistry::redactUserInfo(url)};
    return;
  }
  std::string parseError;
  const auto parsed = platform::parseJson(response.body, &parseError);
  if (!parsed) {
    logger().error("The listing of " + remotePath + " is not JSON: " + parseError);
    throw Error::invalidResponse();
  }
  const platform::Json& listing = *parsed;
  if (!listing.is_array()) return;
  for (const auto& entry : listing) {
    if (!entry.is_object()) continue;
    const auto p = entry.find("path");
    const auto t = entry.find("type");
    if (p == entry.end() || t == entry.end() || !p->is_string() || !t->is_string()) continue;
    const std::string entryPath = p->get<std::string>();
    const std::string type = t->get<std::string>();
    if (type != "directory" && type != "file") continue;
    if (!DownloadUtils::isSafeRepositoryPath(entryPath)) {
      logger().warning("Skipping unsafe path in the listing of " + remotePath + ": " + entryPath);
      continue;
    }
    if (type == "directory") {
      bool descend = prefixes.empty();
      for (const auto& prefix : prefixes)
        descend = descend || startsWith(entryPath, prefix) || startsWith(prefix, entryPath + "/");
      if (descend) listDirectory(remotePath, entryPath, prefixes, kept, refused, depth + 1);
    } else {
      bool keep = prefixes.empty() || endsWith(entryPath, ".json") || endsWith(entryPath, ".txt");
      for (const auto& prefix : prefixes) keep = keep || startsWith(entryPath, prefix);
      if (keep) kept.push_back(entryPath);
    }
  }
}

}  // namespace

Error Error::rateLimited(int statusCode, const std::string& message) {
  return {Kind::rateLimited, "Hugging Face rate limit encountered: " + message, statusCode, {}};
}
Error Error::downloadFailed(const std::string& path, const std::string& underlying, int statusCode) {
  return {Kind::downloadFailed, "Failed to download " + path + ": " + underlying, statusCode, path};
}
Error Error::modelNotFound(const std::string& path, int listingStatus, const std::string& listingURL) {
  return {Kind::modelNotFound, "Model file not found: " + path, listingStatus, path, listingURL};
}
Error Error::invalidResponse() {
  return {Kind::invalidResponse, "Received an invalid response from Hugging Face.", 0, {}};
}

std::optional<std::string> DownloadUtils::huggingFaceToken() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
    if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

bool DownloadUtils::isSafeRepositoryPath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
  // NUL would cut the path short where the system reads it; no control character names a file.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return false;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

const platform::HttpClient& DownloadUtils::sharedSession() {
  static const platform::HttpClient session = [] {
    platform::HttpClient::Configuration config;
    config.timeoutSeconds = DownloadConfig::defaultConfig().timeout;
    if (auto proxies = ModelRegistry::configureProxySettings()) {
      config.httpsProxy = proxies->https;
      config.httpProxy = proxies->http;
    }
    return platform::HttpClient(config);
  }();
  return session;
}

platform::HttpResponse DownloadUtils::fetchWithAuth(const std::string& url) {
  return sharedSession().get(hubRequest(url));
}

std::string DownloadUtils::fetchHuggingFaceFile(const std::string& url, const std::string& description, int maxAttempts,
                                                double minBackoffSeconds) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    std::string failureText;
    try {
      auto r = sharedSession().get(hubRequest(url));
      if (r.status == 429 || r.status == 503) throw Error::rateLimited(r.status, "HTTP " + std::to_string(r.status));
      if (r.status >= 200 && r.status <= 299) return std::move(r.body);
      throw Error::invalidResponse();
    } catch (const std::exception& e) {
      failure = std::current_exception();
      failureText = e.what();
    }
    if (attempt >= maxAttempts) std::rethrow_exception(failure);
    const double delay = minBackoffSeconds * static_cast<double>(1LL << (attempt - 1));
    char delayText[32];
    std::snprintf(delayText, sizeof delayText, "%.1f", delay);
    logger().warning("Download attempt " + std::to_string(attempt) + " for " + description + " failed: " + failureText +
                     ". Retrying in " + delayText + "s.");
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
}

DownloadUtils::Models DownloadUtils::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                const fs::path& directory, platform::ComputeUnits computeUnits,
                                                const std::optional<std::string>& variant) {
  SystemInfo::logOnce(logger());
  std::optional<std::string> damage;  // the first attempt found a bundle it could not open
  try {
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant);
  } catch (const std::exception& e) {
    if (isDamage(e)) damage = e.what();
    logger().warning(std::string("First load failed: ") + e.what());
    logger().info("Deleting cache and re-downloading…");
    std::error_code ignored;
    fs::remove_all(directory / RepoInfo::folderName(repo), ignored);
  }
  try {
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant);
  } catch (const std::exception&) {
    rethrowRetryFailure(damage);
  }
}

void DownloadUtils::rethrowRetryFailure(const std::optional<std::string>& damage) {
  try {
    throw;
  } catch (const std::exception& e) {
    // A damaged bundle whose fresh copy could not be fetched is still the cause the user needs.
    if (!damage || isDamage(e)) throw;
    throw platform::Error(platform::FileCode::readCorruptFile,
                          *damage + "; a fresh copy could not be downloaded: " + e.what());
  }
}

bool DownloadUtils::isDamage(const std::exception& error) {
  const auto* e = dynamic_cast<const platform::Error*>(&error);
  // A runtime that could not start says nothing about the bundle.
  return e && (e->is(platform::FileCode::readCorruptFile) ||
               (e->errorDomain() == platform::ErrorDomain::model && !e->is(platform::ModelCode::runtimeUnavailable)));
}

std::string DownloadUtils::failureReason(const std::exception& error) {
  const std::string hub = ModelRegistry::redactUserInfo(ModelRegistry::baseURL());
  if (const auto* e = dynamic_cast<const Error*>(&error)) {
    switch (e->kind()) {
      case Error::Kind::rateLimited:
        return "the model hub " + hub + " answered " + std::to_string(e->statusCode()) + " (rate limited)";
      case Error::Kind::downloadFailed:
        if (e->statusCode() != 0)
          return "the model hub " + hub + " answered " + std::to_string(e->statusCode()) + " for " + e->path();
        break;
      case Error::Kind::modelNotFound:
        if (e->statusCode() != 0)
          return "the model hub " + hub + " answered " + std::to_string(e->statusCode()) + " to the listing " +
                 e->url() + " (" + e->what() + ")";
        return "the model hub " + hub + " does not serve it (" + e->what() + ")";
      case Error::Kind::invalidResponse: break;
    }
    return e->what();
  }
  if (isDamage(error)) return std::string("the model is damaged: ") + error.what();
  if (const auto* e = dynamic_cast<const platform::Error*>(&error);
      e && e->errorDomain() == platform::ErrorDomain::httpClient)
    return "no network: the model hub " + hub + " could not be reached (" + e->message() + ")";
  return error.what();
}

DownloadUtils::Models DownloadUtils::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                    const fs::path& directory, platform::ComputeUnits computeUnits,
                                                    const std::optional<std::string>& variant) {
  SystemInfo::logOnce(logger());
  const fs::path repoFolder = directory / RepoInfo::folderName(repo);
  // The folders this attempt creates are removed again when it ends with nothing in them.
  fs::path firstMade = repoFolder;
  for (fs::path p = repoFolder; !p.empty() && p != p.parent_path() && !fs::exists(p); p = p.parent_path())
    firstMade = p;
  const bool madeAny = !fs::exists(firstMade);
  fs::create_directories(directory);
  try {
    return loadModelsIn(repo, modelNames, repoFolder, directory, computeUnits, variant);
  } catch (...) {
    removeEmptyFolders(repoFolder);
    std::error_code ec;
    if (madeAny && firstMade != repoFolder)
      for (fs::path p = repoFolder.parent_path(); fs::is_empty(p, ec) && !ec && fs::remove(p, ec) && p != firstMade;
           p = p.parent_path()) {
      }
    throw;
  }
}

DownloadUtils::Models DownloadUtils::loadModelsIn(Repo repo, const std::vector<std::string>& modelNames,
                                                  const fs::path& repoFolder, const fs::path& directory,
                                                  platform::ComputeUnits computeUnits,
                                                  const std::optional<std::string>& variant) {
  bool allPresent = true;
  for (const auto& name : ModelNames::getRequiredModelNames(repo, variant))
    allPresent = allPresent && fs::exists(repoFolder / name);
  if (allPresent) {
    logger().info("Found " + RepoInfo::folderName(repo) + " locally, no download needed");
  } else {
    logger().info("Models not found in cache at " + repoFolder.string());
    downloadRepo(repo, directory, variant);
  }

  platform::Model::Configuration config;
  config.computeUnits = computeUnits;
  config.allowLowPrecisionAccumulationOnGPU = true;
  Models models;
  for (const auto& name : modelNames) {
    const fs::path bundle = repoFolder / name;
    if (!fs::exists(bundle)) throw platform::Error(platform::FileCode::noSuchFile, "Model file not found: " + name);
    if (!fs::is_directory(bundle))
      throw platform::Error(platform::FileCode::readCorruptFile, "Model path is not a directory: " + name);
    const fs::path file = bundle / ModelNames::bundleModelFile;
    if (!fs::exists(file)) {
      logger().error("Missing " + ModelNames::bundleModelFile + " in " + name);
      throw platform::Error(platform::FileCode::readCorruptFile,
                            "Missing " + ModelNames::bundleModelFile + " in model: " + name);
    }
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<platform::Model> model = platform::Model::load(file, config);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char msText[32];
    std::snprintf(msText, sizeof msText, "%.2f", ms);
    logger().info("Compiled model " + name + " in " + msText + " ms :: " + SystemInfo::summary());
    models[name] = std::move(model);
  }
  return models;
}

void DownloadUtils::downloadRepo(Repo repo, const fs::path& directory, const std::optional<std::string>& variant) {
  const std::string folderName = RepoInfo::folderName(repo);
  logger().info("Downloading " + folderName + " from HuggingFace...");
  const fs::path repoFolder = directory / folderName;
  fs::create_directories(repoFolder);
  std::vector<std::string> prefixes;
  const auto required = ModelNames::getRequiredModelNames(repo, variant);
  for (const auto& name : required) prefixes.push_back(name + "/");
  std::vector<std::string> kept;
  RefusedListing refused;
  listDirectory(RepoInfo::remotePath(repo), "", prefixes, kept, refused);
  logger().info("Found " + std::to_string(kept.size()) + " files to download");

  const size_t total = kept.size();
  for (size_t i = 1; i <= total; ++i) {
    const std::string& path = kept[i - 1];
    const fs::path destination = repoFolder / path;
    if (!staysInside(repoFolder, destination)) {  // listing paths are checked; this is the last guard
      logger().warning("Skipping " + path + ": it would be stored outside " + repoFolder.string());
      continue;
    }
    if (fs::exists(destination)) continue;  // no size or content check
    fs::create_directories(destination.parent_path());
    const auto url = ModelRegistry::resolveModel(RepoInfo::remotePath(repo), percentEncodePath(path));
    const fs::path temporary =
        destination.parent_path() / (".download-" + std::to_string(::getpid()) + "-" + destination.filename().string());
    platform::HttpResponse response;
    try {
      response = sharedSession().download(hubRequest(url), temporary);
    } catch (...) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw;
    }
    if (response.status < 200 || response.status > 299) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      if (response.status == 429 || response.status == 503)
        throw Error::rateLimited(response.status, "Rate limited while downloading " + path);
      if (response.status == 0) throw Error::invalidResponse();
      throw Error::downloadFailed(path, "HTTP error " + std::to_string(response.status), response.status);
    }
    fs::rename(temporary, destination);
    if (i % 10 == 0 || i == total)
      logger().info("Downloaded " + std::to_string(i) + "/" + std::to_string(total) + " files");
  }
  for (const auto& name : required)
    if (!fs::exists(repoFolder / name)) throw Error::modelNotFound(name, refused.status, refused.url);
  logger().info("Downloaded all required models for " + folderName);
}

}  // namespace auralith
