// Feature providers: the named inputs and outputs of a model. A provider answers which names it
// has and gives the array under a name; a model's prediction takes one and returns one.
//
// Threading: a DictionaryFeatureProvider is immutable once made and may be read from any thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/ml/multi_array.h"

namespace platform {

class FeatureProvider {
 public:
  virtual ~FeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  // The array under `name`, or null when the provider has none.
  virtual MultiArrayRef featureValue(const std::string& name) const = 0;
};

class DictionaryFeatureProvider : public FeatureProvider {
 public:
  DictionaryFeatureProvider() = default;
  explicit DictionaryFeatureProvider(std::map<std::string, MultiArrayRef> features) : features_(std::move(features)) {}

  std::set<std::string> featureNames() const override;
  MultiArrayRef featureValue(const std::string& name) const override;
  const std::map<std::string, MultiArrayRef>& features() const { return features_; }

 private:
  std::map<std::string, MultiArrayRef> features_;
};

}  // namespace platform
