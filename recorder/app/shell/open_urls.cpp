#include "recorder/app/shell/open_urls.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace recorder {

namespace {

constexpr std::string_view kScheme = "orvanta-recorder";

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
size_t schemeLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  size_t i = 1;
  while (i < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

std::optional<UrlCommand> urlCommand(std::string_view url) {
  const size_t n = schemeLength(url);
  if (n == 0 || url.substr(0, n) != kScheme) return std::nullopt;
  std::string_view rest = url.substr(n + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;  // no authority, no host
  rest.remove_prefix(2);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  if (host == "record") return UrlCommand::record;
  if (host == "toggle") return UrlCommand::toggle;
  if (host == "show") return UrlCommand::show;
  if (host == "stop") return UrlCommand::stop;
  if (host == "studio") return UrlCommand::studio;
  return std::nullopt;
}

std::vector<std::string> urlArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> urls;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (schemeLength(arguments[i]) > 0) urls.push_back(arguments[i]);
  return urls;
}

std::string openURLsLine(const std::vector<std::string>& urls) {
  std::string line = "open urls: [";
  for (size_t i = 0; i < urls.size(); ++i) line += (i ? ", \"" : "\"") + urls[i] + "\"";
  return line + "]";
}

std::string instanceName() {
  const char* display = std::getenv("DISPLAY");
  return "orvanta-recorder." + std::to_string(::getuid()) + "." + (display && *display ? display : "-");
}

std::string nextURL(const std::filesystem::path& takeFile) {
  // A path segment keeps unreserved characters, sub-delimiters, ":" and "@" as they are.
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
  std::string encoded;
  for (unsigned char c : takeFile.stem().string()) {
    if (std::isalnum(c) || kKept.find(char(c)) != std::string_view::npos) {
      encoded += char(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "orvanta://take/" + encoded;
}

}  // namespace recorder
