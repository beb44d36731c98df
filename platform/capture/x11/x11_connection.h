// X11Connection: one connection to an X server with its default screen's root window and a
// cache of interned atoms. The back-end's other pieces (display and window lists, screen grabs)
// share it; xcb itself stays inside this folder's .cpp files.
//
// Threading: xcb connections may be used from any thread; the atom cache is locked, so one
// connection may serve several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct xcb_connection_t;

namespace platform {

// xcb_connect, one caller at a time in the whole process: opening a connection reads the
// authority file through libXau, whose static buffers two threads must not share.
xcb_connection_t* connectXcb(const char* displayName, int* screenNumber);

class X11Connection {
 public:
  // Connects to `displayName` (null: $DISPLAY). Null when no X server can be reached.
  static std::unique_ptr<X11Connection> connect(const char* displayName = nullptr);
  // The same, but throws platform::Error(X11Code::noDisplay, "Cannot open display …") when it can't.
  static std::unique_ptr<X11Connection> open(const char* displayName = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  uint32_t root() const { return root_; }
  int rootWidth() const { return rootWidth_; }
  int rootHeight() const { return rootHeight_; }
  // The root window's depth and visual id (what a grab of the root returns).
  uint8_t rootDepth() const { return rootDepth_; }
  uint32_t rootVisual() const { return rootVisual_; }
  // True once the connection has broken (server gone, protocol error that closed it).
  bool hasError() const;

  // The atom named `name`, interned on first use; 0 when the server does not answer.
  uint32_t atom(const std::string& name);

 private:
  X11Connection() = default;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  int rootWidth_ = 0;
  int rootHeight_ = 0;
  uint8_t rootDepth_ = 0;
  uint32_t rootVisual_ = 0;
  std::mutex atomsMutex_;
  std::map<std::string, uint32_t> atoms_;
};

}  // namespace platform
