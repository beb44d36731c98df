#include "platform/ui/canvas.h"

#include <sstream>

namespace platform::ui {

std::vector<std::string> wrapLines(Canvas& canvas, const std::string& text, const Font& font, double width) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  std::string paragraph;
  while (std::getline(paragraphs, paragraph)) {
    std::istringstream words(paragraph);
    std::string word, line;
    while (words >> word) {
      const std::string candidate = line.empty() ? word : line + " " + word;
      if (!line.empty() && canvas.measure(candidate, font).width > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace platform::ui
