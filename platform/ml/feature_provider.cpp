#include "platform/ml/feature_provider.h"

namespace platform {

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : features_) names.insert(name);
  return names;
}

MultiArrayRef DictionaryFeatureProvider::featureValue(const std::string& name) const {
  auto it = features_.find(name);
  return it == features_.end() ? nullptr : it->second;
}

}  // namespace platform
