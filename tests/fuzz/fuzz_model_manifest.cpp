// The model store's manifest: decoded, its sizes summed, its paths judged.
#include "recorder/services/transcription/model_store/model_store.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto manifest = recorder::ModelStore::Manifest::decode(fuzz::text(data, size), &error);
  if (!manifest) return 0;
  for (const auto& model : manifest->models) {
    if (model.totalBytes() < 0) __builtin_trap();
    if (model.unsafeReason()) continue;
    // A safe entry stays inside its model's folder.
    for (const auto& file : model.files) {
      const auto path = (std::filesystem::path("/models") / model.id / file.path).lexically_normal().string();
      if (path.rfind("/models/" + model.id + "/", 0) != 0 || path.find('\0') != std::string::npos) __builtin_trap();
    }
  }
  if (!recorder::ModelStore::Manifest::decode(manifest->encode())) __builtin_trap();
  return 0;
}
