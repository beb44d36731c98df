#include "recorder/app/control/mcp/watch_app.h"

namespace recorder::WatchApp {

// watch.html, generated into the build folder by CMake.
extern const unsigned char kPage[];
extern const size_t kPageSize;

namespace {
constexpr const char* kMimeType = "text/html;profile=mcp-app";
}

platform::Json resource() {
  return {{"uri", uri},
          {"name", "Watching"},
          {"description", "The points Claude picked out of a video, with what was on screen."},
          {"mimeType", kMimeType}};
}

platform::Json contents() {
  return {{"uri", uri},
          {"mimeType", kMimeType},
          {"text", std::string(page())},
          {"_meta", {{"ui", {{"prefersBorder", false}, {"csp", {{"resourceDomains", platform::Json::array()}}}}}}}};
}

std::string_view page() { return {reinterpret_cast<const char*>(kPage), kPageSize}; }

}  // namespace recorder::WatchApp
