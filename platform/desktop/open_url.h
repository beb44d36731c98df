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

// The desktop file of the application registered for `mimeType` (`xdg-mime query default
// <type>`, which also reads the applications the desktop registers in its caches); none when no
// application is, or when the query cannot run. Blocks while xdg-mime runs.
std::optional<std::string> defaultHandler(const std::string& mimeType);
// The one registered for URLs of `scheme` ("x-scheme-handler/<scheme>").
std::optional<std::string> schemeHandler(const std::string& scheme);

// As openURL, but only when an application is registered for the URL's scheme (asked on a thread
// of its own): otherwise nothing starts and `done` gets "no application handles
// x-scheme-handler/<scheme>". Without that check xdg-open tries every browser in turn.
void openRegisteredURL(const std::string& url, std::function<void(std::optional<std::string> failure)> done = {});

// Opens `folder` in the desktop's file manager (the handler of "inode/directory", asked on a
// thread of its own); without one nothing starts and `done` gets "no application handles
// inode/directory".
void openFolder(const std::string& folder, std::function<void(std::optional<std::string> failure)> done = {});

}  // namespace platform
