#include "recorder/capture/signals/signal.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace recorder {

namespace {

using nlohmann::ordered_json;

// Multiplies by 10^places, rounds halves away from zero (std::round) and divides back.
double rounded(double value, int places) {
  const double factor = std::pow(10.0, places);
  return std::round(value * factor) / factor;
}
double ms(double value) { return rounded(value, 1); }

template <class T>
struct KindOf;
template <>
struct KindOf<Signal::App> {
  static constexpr std::string_view name = "app";
};
template <>
struct KindOf<Signal::Window> {
  static constexpr std::string_view name = "window";
};
template <>
struct KindOf<Signal::Url> {
  static constexpr std::string_view name = "url";
};
template <>
struct KindOf<Signal::Focus> {
  static constexpr std::string_view name = "focus";
};
template <>
struct KindOf<Signal::Click> {
  static constexpr std::string_view name = "click";
};
template <>
struct KindOf<Signal::Dialog> {
  static constexpr std::string_view name = "dialog";
};
template <>
struct KindOf<Signal::Typing> {
  static constexpr std::string_view name = "typing";
};
template <>
struct KindOf<Signal::Scroll> {
  static constexpr std::string_view name = "scroll";
};
template <>
struct KindOf<Signal::Text> {
  static constexpr std::string_view name = "text";
};

void putOptional(ordered_json& o, const char* key, const std::optional<std::string>& value) {
  if (value) o[key] = *value;
}

void addFields(ordered_json& o, const Signal::App& s) {
  o["bundleId"] = s.bundleId;
  o["name"] = s.name;
}
void addFields(ordered_json& o, const Signal::Window& s) {
  o["title"] = s.title;
  o["bundleId"] = s.bundleId;
}
void addFields(ordered_json& o, const Signal::Url& s) {
  o["url"] = s.url;
  putOptional(o, "title", s.title);
}
void addFields(ordered_json& o, const Signal::Focus& s) {
  o["role"] = s.role;
  putOptional(o, "label", s.label);
  o["bundleId"] = s.bundleId;
}
void addFields(ordered_json& o, const Signal::Click& s) {
  o["x"] = ms(s.x);
  o["y"] = ms(s.y);
  o["button"] = s.button;
  putOptional(o, "role", s.role);
  putOptional(o, "label", s.label);
}
void addFields(ordered_json& o, const Signal::Dialog& s) {
  putOptional(o, "title", s.title);
  putOptional(o, "text", s.text);
  o["bundleId"] = s.bundleId;
}
void addFields(ordered_json& o, const Signal::Typing& s) {
  o["endMs"] = ms(s.endMs);
  o["chars"] = s.chars;
}
void addFields(ordered_json& o, const Signal::Scroll& s) {
  o["endMs"] = ms(s.endMs);
  o["dy"] = ms(s.dy);
}
void addFields(ordered_json& o, const Signal::Text& s) {
  o["text"] = s.text;
  if (s.box) {
    ordered_json box = ordered_json::array();
    for (double v : *s.box) box.push_back(rounded(v, 4));
    o["box"] = std::move(box);
  }
}

}  // namespace

std::string_view Signal::kind() const {
  return std::visit([](const auto& c) { return KindOf<std::decay_t<decltype(c)>>::name; }, value);
}

double Signal::tMs() const {
  return std::visit([](const auto& c) { return c.tMs; }, value);
}

nlohmann::ordered_json Signal::object() const {
  ordered_json o = ordered_json::object();
  o["tMs"] = ms(tMs());
  o["kind"] = std::string(kind());
  std::visit([&](const auto& c) { addFields(o, c); }, value);
  return o;
}

}  // namespace recorder
