#include <algorithm>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "recorder/services/transcription/model_store/model_store.h"

namespace recorder {

using platform::Json;

namespace {

struct DecodeError {
  std::string what;
};

const Json& required(const Json& object, const char* key, bool (Json::*is)() const noexcept, const char* kind) {
  const auto it = object.find(key);
  if (it == object.end()) throw DecodeError{std::string("missing key \"") + key + "\""};
  if (!((*it).*is)()) throw DecodeError{std::string("\"") + key + "\" is not " + kind};
  return *it;
}

std::string requiredString(const Json& object, const char* key) {
  return required(object, key, &Json::is_string, "a string").get<std::string>();
}

// One plain path component that is neither "." nor "..".
bool isSafeComponent(const std::string& s) { return platform::isPlainFileName(s); }

}  // namespace

int64_t ModelStore::Manifest::Model::totalBytes() const {
  int64_t total = 0;
  for (const auto& f : files) total += f.size;
  return total;
}

std::optional<std::string> ModelStore::Manifest::Model::unsafeReason() const {
  if (!isSafeComponent(id)) return "model id \"" + id + "\" is not a plain folder name";
  if (!isSafeComponent(version)) return "version \"" + version + "\" of " + id + " is not a plain folder name";
  for (const auto& f : files) {
    bool safe = !f.path.empty() && f.path.front() != '/' && f.path.find('\0') == std::string::npos;
    for (size_t start = 0; safe;) {
      const size_t slash = f.path.find('/', start);
      const std::string part = f.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      safe = isSafeComponent(part);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (!safe) return "file path \"" + f.path + "\" of " + id + " leaves the model folder";
  }
  return std::nullopt;
}

std::optional<ModelStore::Manifest> ModelStore::Manifest::decode(std::string_view text, std::string* error) {
  std::string parseError;
  const auto json = platform::parseJson(text, &parseError);
  if (!json) {
    if (error) *error = "not JSON: " + parseError;
    return std::nullopt;
  }
  try {
    if (!json->is_object()) throw DecodeError{"the document is not an object"};
    Manifest manifest;
    for (const auto& m : required(*json, "models", &Json::is_array, "an array")) {
      if (!m.is_object()) throw DecodeError{"a model is not an object"};
      Model model{requiredString(m, "id"), requiredString(m, "name"), requiredString(m, "version"), {}};
      int64_t total = 0;  // totalBytes() of the model: it must not overflow
      for (const auto& f : required(m, "files", &Json::is_array, "an array")) {
        if (!f.is_object()) throw DecodeError{"a file is not an object"};
        File file;
        file.path = requiredString(f, "path");
        const Json& size = required(f, "size", &Json::is_number_integer, "an integer");
        if (size.is_number_unsigned() && size.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
          throw DecodeError{"\"size\" is out of range"};
        file.size = size.get<int64_t>();
        if (file.size < 0) throw DecodeError{"\"size\" of " + file.path + " is negative"};
        if (__builtin_add_overflow(total, file.size, &total))
          throw DecodeError{"the sizes of " + model.id + " add up past " + std::to_string(INT64_MAX) + " bytes"};
        file.sha256 = requiredString(f, "sha256");
        if (const auto u = f.find("url"); u != f.end() && !u->is_null()) {
          if (!u->is_string()) throw DecodeError{"\"url\" is not a string"};
          file.url = u->get<std::string>();
        }
        model.files.push_back(std::move(file));
      }
      manifest.models.push_back(std::move(model));
    }
    return manifest;
  } catch (const DecodeError& e) {
    if (error) *error = "The model manifest is not valid: " + e.what;
    return std::nullopt;
  }
}

std::string ModelStore::Manifest::encode() const {
  Json models = Json::array();
  for (const auto& m : this->models) {
    Json files = Json::array();
    for (const auto& f : m.files) {
      Json file{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}};
      if (f.url) file["url"] = *f.url;
      files.push_back(std::move(file));
    }
    models.push_back(Json{{"id", m.id}, {"name", m.name}, {"version", m.version}, {"files", std::move(files)}});
  }
  return platform::encodeCompact(Json{{"models", std::move(models)}}, platform::InvalidUtf8::Replace);
}

const ModelStore::Manifest::Model* ModelStore::Manifest::find(const std::string& id) const {
  const auto it = std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.id == id; });
  return it == models.end() ? nullptr : &*it;
}

std::string ModelStore::State::description() const {
  switch (kind) {
    case Kind::missing: return "missing (" + std::to_string(received) + " bytes)";
    case Kind::downloading:
      return "downloading " + std::to_string(received) + " of " + std::to_string(total) + " bytes";
    case Kind::failed: return "failed: " + message;
    case Kind::unknown: return "unknown";
    case Kind::unavailable: return "unavailable";
    case Kind::verifying: return "verifying";
    case Kind::ready: return "ready";
  }
  return "unknown";
}

}  // namespace recorder
