// The recorder's URLs. Other programs drive a running recorder with "orvanta-recorder://<host>"
// (the desktop file registers the program for x-scheme-handler/orvanta-recorder and passes the
// URL as an argument): "record" and "toggle" act as the global hotkey, "show" warms up without
// rolling while idle, "stop" stops and saves, "studio" opens the studio. The scheme and the
// host are compared exactly as written — "orvanta-recorder://RECORD" does nothing — and the
// path, query and fragment are not read. A saved take is handed to the editor as
// "orvanta://take/<percent-encoded base name>".
//
// One menu-bar recorder runs per user and display: a later process hands its URLs to it over
// the instance socket named by `instanceName()` and exits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

enum class UrlCommand { record, toggle, show, stop, studio };

// The command of one URL; none for another scheme, no host or an unknown host.
std::optional<UrlCommand> urlCommand(std::string_view url);
// The arguments that are URLs ("<scheme>:<rest>", the program path and switches excluded).
std::vector<std::string> urlArguments(const std::vector<std::string>& arguments);
// "open urls: [\"a\", \"b\"]".
std::string openURLsLine(const std::vector<std::string>& urls);
// The name of the running menu-bar recorder of this user on this display.
std::string instanceName();
// "orvanta://take/" + the file's base name (extension removed), percent-encoded for a path.
std::string nextURL(const std::filesystem::path& takeFile);

}  // namespace recorder
