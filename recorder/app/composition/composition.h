// The program's composition root: the Linux back-ends the recorder works with (the X server's
// screens, windows and desktop, the camera and microphone devices, the clipboard, the
// accessibility bus) are made here and handed in. The controller, the capture sources and the
// control server know only what they are given; their tests hand in fakes.
//
// Threading: main loop, at launch.
// Errors: none; a back-end that finds no display or device answers so when it is used.
#pragma once

#include "recorder/app/control/control_server.h"
#include "recorder/app/control/rpc_server.h"
#include "recorder/core/controller/recorder_controller.h"

namespace recorder::composition {

// The X server's displays, as the warm-up chooses among them.
RecorderController::Displays displays();
// The X desktop around a screen take (CleanDesktop, RecordArea); it has no picker and answers a
// pick with nothing until the user interface sets one.
RecorderController::Desktop desktop();
// `dependencies` with each back-end it leaves unset made on this computer: the screen source and
// screen access on X11, the camera and microphone devices, the displays, the desktop, the
// clipboard, and the take's cursor input and signals environment (`takeServices`).
RecorderController::Dependencies withSystemBackends(RecorderController::Dependencies dependencies);
// What a take records the desktop with: the X input monitor and pointer for the cursor, AT-SPI,
// the X workspace and Tesseract for the activity signals. No transcriber.
TakeSession::Services takeServices();
// What the editor's line protocol lists: this computer's cameras and microphones (V4L2,
// PulseAudio) and the X server's displays. The caller sets `exit`.
RPCServer::Options rpcOptions();
// What the control server asks of this computer: screen access, accessibility, the devices.
ControlServer::Environment controlEnvironment();

}  // namespace recorder::composition
