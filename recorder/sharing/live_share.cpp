#include "recorder/sharing/live_share.h"

namespace recorder {

LiveShare::Factory LiveShare::unavailable() {
  return [](const Config&, platform::Size, PictureSource, PictureSource) { return std::shared_ptr<LiveShare>(); };
}

}  // namespace recorder
