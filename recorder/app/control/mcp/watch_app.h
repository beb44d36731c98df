// WatchApp: the one resource the recorder's MCP server offers, an MCP Apps page
// ("text/html;profile=mcp-app") that an assistant host shows beside a tool call: the points an
// assistant picked out of a video, as cards with a still, a time and a quote, filled in one by
// one with a progress bar. The page is one self-contained HTML file compiled into the program
// (watch.html); it loads nothing from the network and inserts the tool's data as text only.
#pragma once

#include <string_view>

#include "platform/core/data/json.h"

namespace recorder::WatchApp {

inline constexpr std::string_view uri = "ui://orvanta/watch.html";

// The entry of resources/list.
platform::Json resource();
// The entry of resources/read, the page included.
platform::Json contents();
// The page itself.
std::string_view page();

}  // namespace recorder::WatchApp
