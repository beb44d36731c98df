#include "platform/capture/x11/ewmh.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::ewmh {

namespace {

// The raw value of `property` when its type is `type` (any type when XCB_ATOM_ANY).
struct PropertyValue {
  std::vector<uint8_t> bytes;
  int format = 0;  // 8, 16 or 32 bits per item
};

std::optional<PropertyValue> read(X11Connection& x, uint32_t window, const std::string& property, uint32_t type) {
  uint32_t atom = x.atom(property);
  if (atom == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return std::nullopt;
  // Property lengths are in 32-bit units; 1 Mi units covers every list and title in practice.
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, atom, type, 0, 1u << 20), nullptr),
      &std::free);
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  if (type != XCB_GET_PROPERTY_TYPE_ANY && reply->type != type) return std::nullopt;
  PropertyValue value;
  value.format = reply->format;
  const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
  value.bytes.assign(data, data + xcb_get_property_value_length(reply.get()));
  return value;
}

std::vector<uint32_t> words(const std::optional<PropertyValue>& value) {
  std::vector<uint32_t> out;
  if (!value || value->format != 32) return out;
  out.resize(value->bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), value->bytes.data(), out.size() * 4);
  return out;
}

}  // namespace

std::vector<uint32_t> cardinals(X11Connection& x, uint32_t window, const std::string& property) {
  return words(read(x, window, property, XCB_ATOM_CARDINAL));
}

std::optional<uint32_t> cardinal(X11Connection& x, uint32_t window, const std::string& property) {
  auto values = cardinals(x, window, property);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::vector<uint32_t> atoms(X11Connection& x, uint32_t window, const std::string& property) {
  return words(read(x, window, property, XCB_ATOM_ATOM));
}

std::vector<uint32_t> values32(X11Connection& x, uint32_t window, const std::string& property) {
  return words(read(x, window, property, XCB_GET_PROPERTY_TYPE_ANY));
}

std::vector<uint32_t> windows(X11Connection& x, uint32_t window, const std::string& property) {
  return words(read(x, window, property, XCB_ATOM_WINDOW));
}

std::optional<std::string> utf8String(X11Connection& x, uint32_t window, const std::string& property) {
  auto value = read(x, window, property, x.atom("UTF8_STRING"));
  if (!value || value->format != 8) return std::nullopt;
  return std::string(value->bytes.begin(), value->bytes.end());
}

std::string windowTitle(X11Connection& x, uint32_t window) {
  if (auto name = utf8String(x, window, "_NET_WM_NAME"); name && !name->empty()) return *name;
  // WM_NAME may be STRING (Latin-1) or COMPOUND_TEXT; its ASCII part reads right either way.
  auto value = read(x, window, "WM_NAME", XCB_GET_PROPERTY_TYPE_ANY);
  if (!value || value->format != 8) return {};
  return std::string(value->bytes.begin(), value->bytes.end());
}

}  // namespace platform::ewmh
