#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <thread>
#include <exception>
#include <filesystem>
#include <map>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "tests/harness/harness.h"

namespace harness {

namespace {
struct Entry {
  std::string usage;
  std::function<int(Args&)> run;
};
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}
}  // namespace

HarnessCommand::HarnessCommand(std::string name, std::string usage, std::function<int(Args&)> run) {
  registry()[std::move(name)] = {std::move(usage), std::move(run)};
}

UsageOptions UsageOptions::fromUsage(const std::string& usage) {
  UsageOptions options;
  std::istringstream words(usage);
  std::vector<std::string> tokens{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string token = tokens[i];
    if (token.starts_with("[")) token.erase(0, 1);
    if (!token.starts_with("--")) continue;
    const bool closed = token.ends_with("]");
    std::string name = token.substr(2, token.find_first_of("]:", 2) - 2);
    const bool valueFollows =
        !closed && i + 1 < tokens.size() && !tokens[i + 1].starts_with("--") && !tokens[i + 1].starts_with("[");
    options.takesValue[name] = valueFollows;
  }
  return options;
}

Args::Args(int argc, char** argv, const UsageOptions& options) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (!a.starts_with("--") || a.size() == 2) {
      positionals_.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto known = options.takesValue.find(name);
    if (known == options.takesValue.end()) throw UsageError("unknown option --" + name);
    if (known->second) {
      if (!value) {
        if (i + 1 >= argc) throw UsageError("--" + name + " needs a value");
        value = argv[++i];
      }
      options_[name] = *value;
    } else {
      if (value) throw UsageError("--" + name + " takes no value");
      options_[name] = "";
    }
  }
}

bool Args::flag(const std::string& name) const { return options_.count(name) > 0; }

std::optional<std::string> Args::option(const std::string& name) const {
  auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

std::string Args::option(const std::string& name, const std::string& fallback) const {
  return option(name).value_or(fallback);
}

double parseNumber(const std::string& text, const std::string& what) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
    throw UsageError(what + " takes a number, not \"" + text + "\"");
  return value;
}

double Args::number(const std::string& name, double fallback) const {
  auto v = option(name);
  return v ? parseNumber(*v, "--" + name) : fallback;
}

int64_t Args::integer(const std::string& name, int64_t fallback, int64_t min, int64_t max) const {
  auto v = option(name);
  if (!v) return fallback;
  const double d = parseNumber(*v, "--" + name);
  if (d != std::floor(d) || d < static_cast<double>(min) || d > static_cast<double>(max))
    throw UsageError("--" + name + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  return static_cast<int64_t>(d);
}

double Args::seconds(const std::string& name, double fallback) const {
  constexpr double kDay = 86400;
  const double s = number(name, fallback);
  if (!(s >= 0 && s <= kDay)) throw UsageError("--" + name + " takes 0 to 86400 seconds");
  return s;
}

std::optional<std::string> Args::existingFile(const std::string& name) const {
  auto v = option(name);
  if (v && !std::filesystem::is_regular_file(*v)) throw UsageError("--" + name + ": no such file: " + *v);
  return v;
}

std::optional<std::string> Args::fileName(const std::string& name) const {
  auto v = option(name);
  if (v && !platform::isPlainFileName(*v))
    throw UsageError("--" + name + " takes a plain file name, not \"" + *v + "\"");
  return v;
}

const std::string& Args::positional(size_t i) const {
  if (i >= positionals_.size()) throw UsageError("missing argument");
  return positionals_[i];
}

void runUntilStopped(const Args& args, double seconds, const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(args.seconds("seconds", seconds));
  const auto stopFile = args.option("stop-file");
  while (std::chrono::steady_clock::now() < deadline) {
    if (done && done()) return;
    if (stopFile && std::filesystem::exists(*stopFile)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int fail(const std::string& message) {
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    escaped += c;
  }
  std::printf("{\"error\":\"%s\"}\n", escaped.c_str());
  return 1;
}

}  // namespace harness

namespace {
bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

void printUsage(std::FILE* to) {
  std::fprintf(to, "usage: recorder-harness <command> [arguments]\ncommands:\n");
  for (auto& [name, entry] : harness::registry()) std::fprintf(to, "  %s\n", entry.usage.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  auto& commands = harness::registry();
  if (argc >= 2 && isHelp(argv[1])) {
    printUsage(stdout);
    return 0;
  }
  if (argc < 2 || commands.find(argv[1]) == commands.end()) {
    if (argc >= 2) std::fprintf(stderr, "recorder-harness: unknown command %s\n", argv[1]);
    printUsage(stderr);
    return 2;
  }
  const auto& command = commands[argv[1]];
  // --help anywhere prints the usage and runs nothing.
  for (int i = 2; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::printf("usage: recorder-harness %s\n", command.usage.c_str());
      return 0;
    }
  }
  try {
    harness::Args args(argc - 2, argv + 2, harness::UsageOptions::fromUsage(command.usage));
    return command.run(args);
  } catch (const harness::UsageError& e) {
    std::fprintf(stderr, "recorder-harness %s: %s\nusage: recorder-harness %s\n", argv[1], e.what(),
                 command.usage.c_str());
    return 2;
  } catch (const platform::Error& e) {
    return harness::fail(e.domain() + " " + std::to_string(e.code()) + ": " + e.message());
  } catch (const std::exception& e) {
    return harness::fail(e.what());
  }
}
