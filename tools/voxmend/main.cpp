// voxmend <input> <out.wav>: cleans the voice of a recording's first audio track into a 48 kHz
// mono 16-bit WAV file. Standard output carries JSON lines only (progress, then the result or an
// error); standard error the usage, the refusals and "[voxmend] " diagnostics.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "tools/common/json_line.h"
#include "tools/common/output_file.h"
#include "tools/voxmend/voxmend.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRefused = 2;

fs::path expandTilde(const std::string& argument) {
  if (argument == "~") return platform::homeDirectory();
  if (argument.starts_with("~/")) return platform::homeDirectory() / argument.substr(2);
  return argument;
}

// The folder a path lies in, with ".", ".." and symbolic links resolved as far as it exists.
fs::path canonicalFolder(const fs::path& path) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
  return ec ? path.parent_path() : folder;
}

int refuse(const char* text) {
  std::fputs(text, stderr);
  return kRefused;
}

std::string describe(const platform::Error& e) {
  if (!e.message().empty()) return e.message();
  return "The operation couldn't be completed. (" + e.domain() + " error " + std::to_string(e.code()) + ".)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return refuse("usage: voxmend <input> <out.wav>\n");
  const fs::path input = fs::absolute(expandTilde(argv[1])).lexically_normal();
  const fs::path output = fs::absolute(expandTilde(argv[2])).lexically_normal();
  if (canonicalFolder(input) == canonicalFolder(output))
    return refuse("refusing to write next to the input (use the app media folder)\n");
  if (tools::sameFile(input, output)) return refuse("refusing to write over the input (use the app media folder)\n");

  auto& out = tools::JsonLineOutput::shared();
  double last = -1;
  auto progress = [&](double p) {
    if (p < 1 && p - last < 0.05) return;
    last = p;
    out.emit({{"progress", platform::roundedTo(p, 2)}});
  };
  try {
    tools::checkOutput(output, {input}, tools::MissingFolders::create);
    Voxmend::Result r = Voxmend::render(input, output, progress);
    return out.finish({{"gainDb", r.gainDb},
                       {"isolated", r.isolated},
                       {"lagFrames", r.lagFrames},
                       {"makeupDb", r.makeupDb},
                       {"ms", r.ms},
                       {"out", r.out.string()},
                       {"seconds", r.seconds},
                       {"version", Voxmend::version}});
  } catch (const platform::Error& e) {
    return out.error(describe(e));
  } catch (const std::exception& e) {
    return out.error(e.what());
  }
}
