#include "recorder/shell/brand.h"

#include <algorithm>

namespace recorder {

Brand Brand::fromArguments(const std::vector<std::string>& arguments) {
  Brand brand;
  brand.liveShare = std::find(arguments.begin(), arguments.end(), "--live-share") != arguments.end();
  return brand;
}

}  // namespace recorder
