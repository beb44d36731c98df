#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <exception>
#include <iostream>
#include <map>

#include "platform/core/error.h"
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

Args::Args(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      std::string name = a.substr(2);
      if (auto eq = name.find('='); eq != std::string::npos) {
        options_[name.substr(0, eq)] = name.substr(eq + 1);
      } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
        options_[name] = argv[++i];
      } else {
        options_[name] = "";
      }
    } else {
      positionals_.push_back(a);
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

double Args::number(const std::string& name, double fallback) const {
  auto v = option(name);
  if (!v) return fallback;
  size_t used = 0;
  double d = std::stod(*v, &used);
  if (used != v->size()) throw std::invalid_argument("--" + name + " takes a number");
  return d;
}

const std::string& Args::positional(size_t i) const {
  if (i >= positionals_.size()) throw std::invalid_argument("missing argument");
  return positionals_[i];
}

void runUntilStopped(const Args& args, double seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, args.number("seconds", seconds)));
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

int main(int argc, char** argv) {
  auto& commands = harness::registry();
  if (argc < 2 || commands.find(argv[1]) == commands.end()) {
    std::cerr << "usage: recorder-harness <command> [arguments]\ncommands:\n";
    for (auto& [name, entry] : commands) std::cerr << "  " << entry.usage << "\n";
    return 2;
  }
  harness::Args args(argc - 2, argv + 2);
  try {
    return commands[argv[1]].run(args);
  } catch (const platform::Error& e) {
    return harness::fail(e.domain() + " " + std::to_string(e.code()) + ": " + e.message());
  } catch (const std::exception& e) {
    return harness::fail(e.what());
  }
}
