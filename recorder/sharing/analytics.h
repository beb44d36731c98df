// Analytics: the recorder's usage events. `capture` sends one named event (snake case) with
// properties (snake-case names; string, integer, floating-point or Boolean values). It returns
// at once and never fails towards the caller: delivery is fire-and-forget.
//
// The controller and the other recorder parts receive an `Analytics` by injection. `disabled()`
// is the one the recorder uses until the analytics service is configured: it sends nothing.
//
// Threading: `capture` may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace recorder {

using AnalyticsValue = std::variant<std::string, int64_t, double, bool>;
using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

class Analytics {
 public:
  virtual ~Analytics() = default;
  virtual void capture(const std::string& event, const AnalyticsProperties& properties) = 0;

  // Sends nothing.
  static std::shared_ptr<Analytics> disabled();
};

}  // namespace recorder
