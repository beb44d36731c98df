// The XDG folders of one test: its own configuration and applications, nothing of the system's,
// for as long as the object lives (the environment is put back when it goes).
//
//   testing_support::DesktopFolders desktop;
//   desktop.registerApplication("x-scheme-handler/orvanta", "editor.desktop", "true %u");
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testing_support {

class DesktopFolders {
 public:
  DesktopFolders() {
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
  }
  ~DesktopFolders() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  DesktopFolders(const DesktopFolders&) = delete;
  DesktopFolders& operator=(const DesktopFolders&) = delete;

  // Registers `desktopFile` running `exec` as the default application for `mimeType`.
  void registerApplication(const std::string& mimeType, const std::string& desktopFile, const std::string& exec) {
    std::ofstream(config / "mimeapps.list", std::ios::app) << "[Default Applications]\n"
                                                           << mimeType << "=" << desktopFile << "\n";
    std::ofstream(data / "applications" / desktopFile)
        << "[Desktop Entry]\nType=Application\nName=Handler\nExec=" << exec << "\nMimeType=" << mimeType << ";\n";
  }

  TempDir home{"orvanta-xdg"};
  std::filesystem::path config = home.path() / "config", data = home.path() / "data";

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace testing_support
