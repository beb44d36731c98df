#include "tests/support/fake_asset_writer.h"

namespace platform {

bool FakeAssetWriterInput::isReadyForMoreMediaData() const {
  std::lock_guard lock(mutex_);
  return ready_ && !finished_;
}

bool FakeAssetWriterInput::append(const SampleBuffer& sample) {
  std::lock_guard lock(mutex_);
  if (!appendSucceeds_ || finished_) return false;
  appended_.push_back(sample);
  return true;
}

void FakeAssetWriterInput::markAsFinished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

void FakeAssetWriterInput::setReady(bool ready) {
  std::lock_guard lock(mutex_);
  ready_ = ready;
}

void FakeAssetWriterInput::setAppendSucceeds(bool succeeds) {
  std::lock_guard lock(mutex_);
  appendSucceeds_ = succeeds;
}

std::vector<SampleBuffer> FakeAssetWriterInput::appended() const {
  std::lock_guard lock(mutex_);
  return appended_;
}

bool FakeAssetWriterInput::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::shared_ptr<AssetWriterInput> FakeAssetWriter::addVideoInput(const VideoSettings& settings) {
  if (refuseVideo) {
    std::lock_guard lock(mutex_);
    error_ = failure;
    return nullptr;
  }
  videoSettings.push_back(settings);
  inputs.push_back(std::make_shared<FakeAssetWriterInput>(true));
  return inputs.back();
}

std::shared_ptr<AssetWriterInput> FakeAssetWriter::addAudioInput(const AudioSettings& settings) {
  audioSettings.push_back(settings);
  inputs.push_back(std::make_shared<FakeAssetWriterInput>(false));
  return inputs.back();
}

bool FakeAssetWriter::startWriting() {
  std::lock_guard lock(mutex_);
  if (failToStart) {
    status_ = Status::Failed;
    error_ = failure;
    return false;
  }
  status_ = Status::Writing;
  return true;
}

void FakeAssetWriter::startSession(MediaTime sourceTime) { sessionStart = sourceTime; }
void FakeAssetWriter::endSession(MediaTime sourceTime) { sessionEnd = sourceTime; }

void FakeAssetWriter::finishWriting() {
  if (whileFinishing) whileFinishing();
  std::lock_guard lock(mutex_);
  if (status_ != Status::Writing) return;
  status_ = failToFinish ? Status::Failed : Status::Completed;
  if (failToFinish) error_ = failure;
}

void FakeAssetWriter::failWhileWriting(const Error& error) {
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::Writing) return;
    status_ = Status::Failed;
    error_ = error.message();
  }
  if (failureHandler_) failureHandler_(error);
}

void FakeAssetWriter::cancelWriting() {
  std::lock_guard lock(mutex_);
  status_ = Status::Cancelled;
}

AssetWriter::Status FakeAssetWriter::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string FakeAssetWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace platform
