#include "recorder/capture/devices/capture_device_list.h"

#include "platform/core/concurrency/main_loop.h"
#include "recorder/capture/devices/system_queries.h"

namespace recorder {

CaptureDeviceList::CaptureDeviceList(std::shared_ptr<CaptureSystem> system, platform::Executor& mainLoop)
    : system_(std::move(system)), life_(mainLoop) {
  refresh();
  observers_ = system_->watchDevices(life_.bindAsync([this] { refresh(); }));
}

CaptureDeviceList::~CaptureDeviceList() {
  life_.end();
  observers_.reset();
}

void CaptureDeviceList::refresh() {
  systemQueryQueue().async(
      [system = system_, answered = life_.bindAsync([this](const Answers& answers) { publish(answers); })] {
        Answers answers;
        answers.cameras = system->videoDevices();
        answers.microphones = system->audioDevices();
        auto camera = recorder::defaultCamera(answers.cameras, system->systemPreferredCameraID());
        if (camera) answers.defaultCameraID = camera->uniqueID;
        answers.defaultMicrophoneID = system->defaultAudioDeviceID();
        answered(answers);
      });
}

void CaptureDeviceList::publish(const Answers& answers) {
  cameras.set(answers.cameras);
  microphones.set(answers.microphones);
  defaultCameraID.set(answers.defaultCameraID);
  defaultMicrophoneID.set(answers.defaultMicrophoneID);
}

}  // namespace recorder
