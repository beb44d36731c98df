#include "recorder/sharing/analytics.h"

namespace recorder {

namespace {
class DisabledAnalytics final : public Analytics {
 public:
  void capture(const std::string&, const AnalyticsProperties&) override {}
};
}  // namespace

std::shared_ptr<Analytics> Analytics::disabled() { return std::make_shared<DisabledAnalytics>(); }

}  // namespace recorder
