#include "tests/support/desktop_fixtures.h"

#include <cstdlib>
#include <string>

#include "tests/support/media_fixtures.h"

namespace testing_support {

int startAccessibleWindow() {
  const char* sourceDir = std::getenv("ORVANTA_SOURCE_DIR");
  if (!sourceDir || run("command -v javac >/dev/null && command -v java >/dev/null").exitCode != 0) return 0;
  std::string source = std::string(sourceDir) + "/tests/support/AccessibleWindow.java";
  std::string classes = (scratchFolder() / "classes").string();
  if (run("javac -d " + shellQuote(classes) + " " + shellQuote(source)).exitCode != 0) return 0;
  auto started =
      run("java -Djavax.accessibility.assistive_technologies=org.GNOME.Accessibility.AtkWrapper -cp "
          "/usr/share/java/java-atk-wrapper.jar:" +
          shellQuote(classes) + " AccessibleWindow >/dev/null 2>&1 & echo $!");
  return std::atoi(started.output.c_str());
}

}  // namespace testing_support
