// Permissions: what the first-run setup asks of the system about the recorder's access to the
// screen, the microphone and the camera, in the terms the setup shows. On Linux these are not
// prompts but facts, checked each time:
//   screen      — the display is reachable and a grab of it works;
//   microphone  — the sound server answers (a server that refuses the connection is "denied");
//   camera      — a video device node opens (EACCES on every node is "denied"; no node at all is
//                 "absent": there is nothing to allow).
// An access "request" checks again and answers; nothing here ever reports a grant that the check
// did not see. `LinuxPermissions` (linux_permissions.h) is the real one; tests use a fake.
//
// Threading: every call on the main loop. Answers that need the system (`requestAccess`,
// `probeScreen`) arrive later on the main loop; the status reads return at once.
#pragma once

#include <functional>
#include <string>

namespace recorder {

enum class MediaType { audio, video };

// The system's answer for one kind of capture device.
// `absent`: no such device (V4L2 lists no video node).
enum class Authorization { notDetermined, authorized, denied, absent };

class Permissions {
 public:
  virtual ~Permissions() = default;

  // --- Screen.
  // The system's own answer now: the display is reachable and a grab works.
  virtual bool screenPreflight() = 0;
  // A probe has passed in this process (it stays true).
  virtual bool screenProbed() = 0;
  // Asks for screen access (checks it), sets "setupScreenRequested" and traces the answer.
  virtual void registerScreen() = 0;
  // A real capture query; `done(true)` when screen capture works now. False at once before the
  // recorder has asked for screen access or while another probe runs.
  virtual void probeScreen(std::function<void(bool)> done) = 0;

  // --- Microphone and camera.
  virtual Authorization authorization(MediaType type) = 0;
  // Checks again and calls `answered` (whatever the answer); the new status is then read with
  // `authorization`.
  virtual void requestAccess(MediaType type, std::function<void()> answered) = 0;

  // Opens the settings application on the page named by `anchor` ("Privacy_Microphone",
  // "Privacy_Camera", "Privacy_ScreenCapture"); anchors it does not know open nothing.
  virtual void openSettings(const std::string& anchor) = 0;

  // Called on the main loop when a background check has seen a status change; the setup
  // refreshes then.
  std::function<void()> onChange;
};

}  // namespace recorder
