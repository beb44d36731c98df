#include "platform/ui/app_drag.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::ui {

namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  explicit Connection() : c(xcb_connect(nullptr, nullptr)) {}
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c); }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr), &free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::vector<uint8_t>> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr), &free);
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint8_t>(data, data + xcb_get_property_value_length(reply.get()));
}

// The client window (the one with WM_STATE) at or below `w`, searching the children top-most first.
xcb_window_t clientOf(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wmState, int depth = 0) {
  if (property(c, w, wmState, XCB_GET_PROPERTY_TYPE_ANY)) return w;
  if (depth > 6) return XCB_NONE;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                                                &free);
  if (!tree) return XCB_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (const auto found = clientOf(c, children[i], wmState, depth + 1)) return found;
  }
  return XCB_NONE;
}

}  // namespace

std::optional<DropTarget> topLevelWindowAt(Point point) {
  Connection x;
  if (!x.ok()) return std::nullopt;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
  // The root's child under the point (the window manager's frame or an unmanaged window).
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> under(
      xcb_translate_coordinates_reply(
          x.c, xcb_translate_coordinates(x.c, screen->root, screen->root, int16_t(point.x), int16_t(point.y)), nullptr),
      &free);
  if (!under || under->child == XCB_NONE) return std::nullopt;
  const xcb_window_t client = clientOf(x.c, under->child, atom(x.c, "WM_STATE"));
  if (client == XCB_NONE) return std::nullopt;
  DropTarget target;
  target.window = client;
  if (auto pid = property(x.c, client, atom(x.c, "_NET_WM_PID"), XCB_ATOM_CARDINAL); pid && pid->size() >= 4)
    std::memcpy(&target.pid, pid->data(), 4);
  if (auto cls = property(x.c, client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
    // "instance\0class\0"
    const std::string both(cls->begin(), cls->end());
    const auto split = both.find('\0');
    if (split != std::string::npos) target.windowClass = std::string(both.c_str() + split + 1);
  }
  return target;
}

std::optional<DropTarget> dragFileOut(const std::filesystem::path& file) {
  if (!QGuiApplication::instance()) return std::nullopt;
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  QObject source;
  QDrag drag(&source);
  drag.setMimeData(mime);
  QPixmap icon(48, 48);
  icon.fill(Qt::transparent);
  {
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(240, 69, 59));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 4, 40, 40), 10, 10);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(24, 24), 8, 8);
  }
  drag.setPixmap(icon);
  drag.setHotSpot(QPoint(24, 24));
  const Qt::DropAction action = drag.exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
  if (action == Qt::IgnoreAction) return std::nullopt;
  const QPoint at = QCursor::pos();
  return topLevelWindowAt({double(at.x()), double(at.y())});
}

}  // namespace platform::ui
