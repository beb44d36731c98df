// SingleInstance: one running process per name. The first process claims the name (an abstract
// Unix socket, so nothing is left behind when it dies); a later process hands its messages —
// for instance the URLs it was opened with — to the one that holds it and can then exit.
// Only processes of the same user are heard: a peer of another user is closed unheard.
//
//   auto instance = platform::SingleInstance::claim(name, loop, [](auto lines) { ... });
//   if (!instance && platform::SingleInstance::forward(name, urls)) return 0;
//
// Threading: `claim` on the main thread, messages arrive on `loop`; `forward` on any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class MainLoop;

class SingleInstance {
 public:
  using OnMessage = std::function<void(std::vector<std::string> lines)>;
  // Claims `name`; null when another process holds it.
  static std::unique_ptr<SingleInstance> claim(const std::string& name, MainLoop& loop, OnMessage onMessage);
  // Hands `lines` to the process holding `name` and waits (at most 5 s) until it has read them.
  // False when no process holds the name or it did not answer.
  static bool forward(const std::string& name, const std::vector<std::string>& lines);
  virtual ~SingleInstance() = default;
};

}  // namespace platform
