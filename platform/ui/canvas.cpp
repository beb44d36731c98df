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
      // A word wider than the whole line (an address, a path) is broken between characters.
      while (canvas.measure(line, font).width > width) {
        size_t fits = 0;
        for (size_t next = 0; next < line.size();) {
          size_t end = next + 1;
          while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
          if (canvas.measure(line.substr(0, end), font).width > width) break;
          fits = next = end;
        }
        if (fits == 0) break;  // not even one character fits
        lines.push_back(line.substr(0, fits));
        line.erase(0, fits);
      }
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> balancedLines(Canvas& canvas, const std::string& text, const Font& font, double width) {
  auto lines = wrapLines(canvas, text, font, width);
  if (lines.size() < 2) return lines;
  // The narrowest width (to half a point) that keeps the number of lines.
  double fits = width, tooNarrow = 0;
  while (fits - tooNarrow > 0.5) {
    const double middle = (fits + tooNarrow) / 2;
    auto tried = wrapLines(canvas, text, font, middle);
    if (tried.size() == lines.size()) {
      fits = middle;
      lines = std::move(tried);
    } else {
      tooNarrow = middle;
    }
  }
  return lines;
}

}  // namespace platform::ui
