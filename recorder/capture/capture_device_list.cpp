#include "recorder/capture/capture_device_list.h"

#include "platform/core/main_loop.h"

namespace recorder {

CaptureDeviceList& CaptureDeviceList::shared() {
  platform::requireThreading(platform::MainLoop::current() != nullptr, "CaptureDeviceList::shared without a main loop");
  static CaptureDeviceList list(CaptureSystem::shared(), *platform::MainLoop::current());
  return list;
}

CaptureDeviceList::CaptureDeviceList(CaptureSystem& system, platform::Executor& mainLoop)
    : system_(system), token_(std::make_shared<Token>(Token{this})) {
  refresh();
  std::weak_ptr<Token> weak = token_;
  observers_ = system_.watchDevices([weak, &mainLoop] {
    mainLoop.async([weak] {
      if (auto token = weak.lock()) token->list->refresh();
    });
  });
}

CaptureDeviceList::~CaptureDeviceList() {
  observers_.reset();
  token_.reset();
}

void CaptureDeviceList::refresh() {
  cameras.set(system_.videoDevices());
  microphones.set(system_.audioDevices());
  auto camera = recorder::defaultCamera(system_.videoDevices(), system_.systemPreferredCameraID());
  defaultCameraID.set(camera ? std::optional<std::string>(camera->uniqueID) : std::nullopt);
  defaultMicrophoneID.set(system_.defaultAudioDeviceID());
}

}  // namespace recorder
