#include "recorder/capture/signals/ax.h"

#include "recorder/capture/signals/signal_text.h"

namespace recorder {
namespace {

constexpr size_t kLabelCharacters = 120;
constexpr size_t kLabelChildren = 4;
constexpr int kStaticTextNodes = 150;
constexpr int kStaticTextDepth = 6;

// The trimmed text when it is not empty.
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = signal_text::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> labelCandidate(const std::optional<std::string>& text) {
  auto trimmed = nonEmptyTrimmed(text);
  if (!trimmed) return std::nullopt;
  return signal_text::prefix(*trimmed, kLabelCharacters);
}

struct StaticTextWalk {
  size_t limit;
  std::vector<std::string> texts;
  size_t characters = 0;
  int visited = 0;

  void visit(const AX::Element& element, int depth) {
    if (characters >= limit || visited >= kStaticTextNodes || depth > kStaticTextDepth) return;
    ++visited;
    auto role = AX::string(element, "AXRole");
    if (role == "AXStaticText") {
      if (auto text = nonEmptyTrimmed(AX::string(element, "AXValue"))) {
        characters += signal_text::characterCount(*text) + 1;
        texts.push_back(std::move(*text));
      }
    }
    if (role && AX::textInputs().contains(*role)) return;
    for (const auto& child : AX::elements(element, "AXChildren")) visit(child, depth + 1);
  }
};

}  // namespace

const std::set<std::string, std::less<>>& AX::actionable() {
  static const std::set<std::string, std::less<>> roles = {
      "AXButton",      "AXLink",       "AXMenuItem",  "AXMenuBarItem", "AXCheckBox",           "AXRadioButton",
      "AXPopUpButton", "AXMenuButton", "AXTextField", "AXTextArea",    "AXComboBox",           "AXSecureTextField",
      "AXSearchField", "AXTab",        "AXCell",      "AXRow",         "AXDisclosureTriangle", "AXSlider",
      "AXIncrementor", "AXColorWell",  "AXDockItem"};
  return roles;
}

const std::set<std::string, std::less<>>& AX::textInputs() {
  static const std::set<std::string, std::less<>> roles = {"AXTextField", "AXTextArea", "AXComboBox",
                                                           "AXSecureTextField", "AXSearchField"};
  return roles;
}

AX::Element AX::element(const Element& element, std::string_view attribute) {
  if (!element) return nullptr;
  auto value = element->attribute(attribute);
  if (!value) return nullptr;
  auto* found = std::get_if<Element>(&*value);
  return found ? *found : nullptr;
}

std::optional<std::string> AX::string(const Element& element, std::string_view attribute) {
  if (!element) return std::nullopt;
  auto value = element->attribute(attribute);
  if (!value) return std::nullopt;
  auto* text = std::get_if<std::string>(&*value);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> AX::url(const Element& element) { return string(element, "AXURL"); }

std::vector<AX::Element> AX::elements(const Element& element, std::string_view attribute) {
  if (!element) return {};
  auto value = element->attribute(attribute);
  if (!value) return {};
  auto* list = std::get_if<std::vector<Element>>(&*value);
  if (!list) return {};
  std::vector<Element> found;
  for (const auto& item : *list)
    if (item) found.push_back(item);
  return found;
}

std::optional<bool> AX::boolean(const Element& element, std::string_view attribute) {
  if (!element) return std::nullopt;
  auto value = element->attribute(attribute);
  if (!value) return std::nullopt;
  if (auto* flag = std::get_if<bool>(&*value)) return *flag;
  if (auto* number = std::get_if<double>(&*value)) return *number != 0;
  return std::nullopt;
}

std::optional<std::string> AX::label(const Element& element, std::string_view role) {
  if (auto title = labelCandidate(string(element, "AXTitle"))) return title;
  if (auto description = labelCandidate(string(element, "AXDescription"))) return description;
  bool secure = string(element, "AXSubrole") == "AXSecureTextField";
  if (!textInputs().contains(role) && !secure) {
    if (auto value = labelCandidate(string(element, "AXValue"))) return value;
    if (auto help = labelCandidate(string(element, "AXHelp"))) return help;
    auto children = elements(element, "AXChildren");
    if (children.size() > kLabelChildren) children.resize(kLabelChildren);
    for (const auto& child : children) {
      if (string(child, "AXRole") != "AXStaticText") continue;
      if (auto text = labelCandidate(string(child, "AXValue"))) return text;
    }
    return std::nullopt;
  }
  if (auto placeholder = labelCandidate(string(element, "AXPlaceholderValue"))) return placeholder;
  return labelCandidate(string(AX::element(element, "AXTitleUIElement"), "AXValue"));
}

std::optional<std::string> AX::staticText(const Element& element, size_t limit) {
  StaticTextWalk walk{limit, {}};
  walk.visit(element, 0);
  if (walk.texts.empty()) return std::nullopt;
  std::string joined;
  for (const auto& text : walk.texts) {
    if (!joined.empty()) joined += ' ';
    joined += text;
  }
  return signal_text::prefix(joined, limit);
}

}  // namespace recorder
