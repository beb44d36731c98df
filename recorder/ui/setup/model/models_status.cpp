#include "recorder/ui/setup/model/models_status.h"

#include <algorithm>
#include <cmath>

namespace recorder::ModelsStatus {

namespace {
std::string megabytesText(int64_t bytes) { return std::to_string(wholeMegabytes(bytes)); }
}  // namespace

int64_t wholeMegabytes(int64_t bytes) { return std::llround(static_cast<double>(bytes) / 1'000'000.0); }

std::string percentText(double fraction) { return std::to_string(std::llround(fraction * 100.0)) + "%"; }

double preparingFraction(double elapsedSeconds, double seconds) {
  if (seconds <= 0) return 0;
  return 0.95 * (1.0 - std::exp(-2.2 * std::max(0.0, elapsedSeconds) / seconds));
}

ModelRowStatus speech(const SpeechModel::Stage& stage) {
  using Kind = SpeechModel::Stage::Kind;
  switch (stage.kind) {
    case Kind::downloading:
      return ModelRowStatus::busy(
          "Downloading · " + megabytesText(stage.received) + " of 483 MB",
          std::min(static_cast<double>(stage.received) / static_cast<double>(SpeechModel::expectedBytes), 0.99));
    case Kind::preparing:
      return ModelRowStatus::preparing(stage.since, speechPreparingSeconds,
                                       "Preparing for this processor · about 40 s the first time");
    case Kind::failed: return ModelRowStatus::failed(sentence(stage.error));
    case Kind::checking: return ModelRowStatus::busy("Checking…");
    case Kind::ready: return ModelRowStatus::ready();
  }
  return ModelRowStatus::busy("Checking…");
}

ModelRowStatus aligner(const ModelStore::State& state) {
  using Kind = ModelStore::State::Kind;
  switch (state.kind) {
    case Kind::missing: return ModelRowStatus::note("Waiting to download · " + megabytesText(state.received) + " MB");
    case Kind::downloading: {
      std::optional<double> fraction;
      if (state.total >= 1) fraction = static_cast<double>(state.received) / static_cast<double>(state.total);
      return ModelRowStatus::busy(
          "Downloading · " + megabytesText(state.received) + " of " + megabytesText(state.total) + " MB", fraction);
    }
    case Kind::failed: return ModelRowStatus::failed(sentence(state.message));
    case Kind::unknown: return ModelRowStatus::busy("Checking…");
    case Kind::unavailable: return ModelRowStatus::note("Not published yet — cuts use transcript timing");
    case Kind::verifying: return ModelRowStatus::busy("Verifying…", 1.0);
    case Kind::ready: return ModelRowStatus::ready();
  }
  return ModelRowStatus::busy("Checking…");
}

bool offersRetry(const ModelRowStatus& status) { return status.kind == ModelRowStatus::Kind::failed; }

std::string sentence(const std::string& message) {
  std::string out;
  for (size_t at = 0; at < message.size();) {
    const size_t scheme = message.find("://", at);
    if (scheme == std::string::npos) {
      out += message.substr(at);
      break;
    }
    // The address starts after the last blank before "://" and ends at the next blank.
    const size_t blank = message.rfind(' ', scheme);
    const size_t start = blank == std::string::npos || blank < at ? at : blank + 1;
    const size_t end = std::min(message.find(' ', scheme), message.size());
    std::string host = message.substr(scheme + 3, end - scheme - 3);
    host = host.substr(0, host.find_first_of("/?#"));
    out += message.substr(at, start - at) + host;
    at = end;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
  if (out.empty()) return out;
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  if (out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
  return out;
}

}  // namespace recorder::ModelsStatus
