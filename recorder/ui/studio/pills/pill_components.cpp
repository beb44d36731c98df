#include "recorder/ui/studio/pills/pill_components.h"

#include <cmath>

namespace recorder::studio {

double PillLabel::backgroundOpacity(bool hover, bool enabled) const {
  return (lit ? 0.07 : 0) + (tint ? 0.16 : 0.06) + (hoverShown(hover, enabled) ? 0.04 : 0);
}

double PillLabel::foregroundOpacity(bool hover, bool enabled) const {
  if (tint) return 1;
  return lit || hoverShown(hover, enabled) ? 0.95 : 0.75;
}

double PillLabel::chevronRotation() const { return lit ? M_PI : 0; }

}  // namespace recorder::studio
