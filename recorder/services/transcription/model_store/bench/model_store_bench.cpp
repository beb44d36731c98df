// Benchmark of model installs (never run by ctest): model-store-bench [--benchmark_filter=...]
// One 64 MiB model file fetched from a server on 127.0.0.1, hashed with SHA-256 and swapped into
// place; the rate is bytes installed per second.
#include <benchmark/benchmark.h>

#include "recorder/services/transcription/model_store/model_store.h"
#include "recorder/services/transcription/model_store/testing/model_server.h"
#include "tests/support/temp_dir.h"

namespace {

void BM_InstallVerified64MiB(benchmark::State& state) {
  const std::string content(64 << 20, 'm');
  recorder::testing::ModelServer server;
  server.addFile("/models/aligner/1/model.bin", content);
  const recorder::ModelStore::Manifest::Model model{
      "aligner",
      "Aligner",
      "1",
      {{"model.bin", static_cast<int64_t>(content.size()), recorder::testing::sha256Hex(content), std::nullopt}}};
  const platform::HttpClient client;
  for (auto _ : state) {
    testing_support::TempDir dir;
    recorder::ModelStore::install(model, server.manifestURL(), dir.path(), client, {}, {});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_InstallVerified64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256Of64MiB(benchmark::State& state) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "x.bin";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const std::string block(1 << 20, 'h');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) benchmark::DoNotOptimize(recorder::ModelStore::sha256(file));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_Sha256Of64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
