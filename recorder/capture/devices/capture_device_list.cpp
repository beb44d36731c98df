#include "recorder/capture/devices/capture_device_list.h"

#include "platform/core/concurrency/main_loop.h"
#include "recorder/capture/devices/system_queries.h"

namespace recorder {

CaptureDeviceList::CaptureDeviceList(CaptureSystem& system, platform::Executor& mainLoop)
    : system_(system), mainLoop_(mainLoop), token_(std::make_shared<Token>(Token{this})) {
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
  // A question under way still uses the system and posts to the main loop.
  systemQueryQueue().sync([] {});
}

void CaptureDeviceList::refresh() {
  systemQueryQueue().async([weak = std::weak_ptr<Token>(token_), &system = system_, &loop = mainLoop_] {
    if (weak.expired()) return;
    Answers answers;
    answers.cameras = system.videoDevices();
    answers.microphones = system.audioDevices();
    auto camera = recorder::defaultCamera(answers.cameras, system.systemPreferredCameraID());
    if (camera) answers.defaultCameraID = camera->uniqueID;
    answers.defaultMicrophoneID = system.defaultAudioDeviceID();
    loop.async([weak, answers = std::move(answers)] {
      if (auto token = weak.lock()) token->list->publish(answers);
    });
  });
}

void CaptureDeviceList::publish(const Answers& answers) {
  cameras.set(answers.cameras);
  microphones.set(answers.microphones);
  defaultCameraID.set(answers.defaultCameraID);
  defaultMicrophoneID.set(answers.defaultMicrophoneID);
}

}  // namespace recorder
