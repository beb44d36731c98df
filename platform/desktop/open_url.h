// Opening a URL or a folder with the desktop's handler for it (xdg-open): a web page in the
// browser, a folder in the file manager, a custom scheme in the application registered for it.
//
// Threading: any thread; `done` runs on a thread of its own once the opener has finished, with
// the failure's text, or nothing on success.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

void openURL(const std::string& url, std::function<void(std::optional<std::string> failure)> done = {});

}  // namespace platform
