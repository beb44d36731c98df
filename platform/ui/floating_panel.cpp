#include "platform/ui/floating_panel.h"

#include <cstring>
#include <string>

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRasterWindow>
#include <QRegion>
#include <QScreen>
#include <QSurfaceFormat>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "platform/ui/qt_canvas.h"
#include "platform/ui/qt_tooltip.h"

namespace platform::ui {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// The panel's menus, in the colours of the studio's device panels (%1: the corner radius).
constexpr const char* kDarkMenuStyle =
    "QMenu { background: rgb(41, 41, 43); border: 1px solid rgba(255, 255, 255, 26); border-radius: %1px;"
    " padding: 6px; color: rgba(255, 255, 255, 235); font-size: 13px; }"
    "QMenu::item { padding: 6px 16px 6px 30px; border-radius: 6px; background: transparent; }"
    "QMenu::item:selected { background: rgba(255, 255, 255, 22); }"
    "QMenu::item:disabled { color: rgba(255, 255, 255, 115); font-weight: 600; font-size: 11px;"
    " padding: 4px 16px 4px 14px; }"
    "QMenu::indicator { width: 12px; height: 12px; left: 10px; }";

class QtFloatingPanel final : public QRasterWindow, public FloatingPanel {
 public:
  QtFloatingPanel(Size size, PanelView& view) : view_(view) {
    QSurfaceFormat format;
    format.setAlphaBufferSize(8);
    setFormat(format);
    // A tool window above the others, without focus: Qt marks it a utility window, above.
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    resize(int(size.width), int(size.height));
    setTitle("Orvanta Recorder");
  }

  void moveTo(Point topLeft) override { setPosition(int(topLeft.x), int(topLeft.y)); }
  void orderFront() override {
    if (!QRasterWindow::isVisible()) {
      markStates();
      composited_ = screenComposited();
    }
    QRasterWindow::show();
    QRasterWindow::raise();
  }
  void orderOut() override {
    hideTooltip();
    QRasterWindow::hide();
  }
  bool isVisible() const override { return QRasterWindow::isVisible(); }
  void redraw() override { QRasterWindow::update(); }

  void popUpMenu(const std::string& title, const std::vector<MenuChoice>& choices, Rect anchor,
                 std::function<void(size_t)> picked) override {
    auto* menu = new QMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Dark like the capsule under it: a charcoal panel with a faint edge, a grey section title,
    // white rows with a soft highlight, rounded where a compositing manager blends the corners.
    const bool rounded = screenComposited();
    if (rounded) {
      menu->setWindowFlag(Qt::FramelessWindowHint);
      menu->setWindowFlag(Qt::NoDropShadowWindowHint);
      menu->setAttribute(Qt::WA_TranslucentBackground);
    }
    menu->setStyleSheet(QString::fromLatin1(kDarkMenuStyle).arg(rounded ? 10 : 0));
    QAction* header = menu->addAction(QString::fromStdString(title));
    header->setEnabled(false);
    for (size_t i = 0; i < choices.size(); ++i) {
      QAction* action = menu->addAction(QString::fromStdString(choices[i].title));
      if (!choices[i].enabled) {
        action->setEnabled(false);
        continue;
      }
      action->setCheckable(true);
      action->setChecked(choices[i].checked);
      QObject::connect(action, &QAction::triggered, menu, [picked, i] { picked(i); });
    }
    // Above the control: the panel sits at the bottom of the screen.
    const QPoint topLeft = mapToGlobal(QPoint(int(anchor.x), int(height() - anchor.maxY())));
    const QSize size = menu->sizeHint();
    menu->popup(QPoint(topLeft.x(), topLeft.y() - size.height()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    QtCanvas canvas(painter, height());
    view_.draw(canvas);
    painter.end();
    applyShape();
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressAt_ = e->globalPosition().toPoint();
    startAt_ = position();
    dragged_ = false;
    dragsOut_ = dragsOutAt && dragsOutAt(viewPoint(e));
    hideTooltip();
    view_.pressed(viewPoint(e));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) {  // the pointer passes over the panel
      const std::string tip = view_.tooltip(viewPoint(e));
      if (tip != tooltip_) {
        tooltip_ = tip;
        showTooltip(e->globalPosition().toPoint(), tip);
      }
      return;
    }
    const QPoint delta = e->globalPosition().toPoint() - pressAt_;
    if (!dragged_ && delta.manhattanLength() < 4) return;
    const bool first = !dragged_;
    if (first) view_.pressed(std::nullopt);
    dragged_ = true;
    if (dragsOut_) {
      if (first && onDragOut) onDragOut();  // runs the drag to its end
      return;
    }
    setPosition(startAt_ + delta);  // movable by dragging its background
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (dragged_) {
      if (dragsOut_) return;
      if (onMoved) onMoved({double(x()), double(y())});
      return;
    }
    view_.pressed(std::nullopt);
    view_.mouseDown(viewPoint(e));
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Leave) {
      tooltip_.clear();
      hideTooltip();
    }
    return QRasterWindow::event(e);
  }

 private:
  Point viewPoint(QMouseEvent* e) const { return {e->position().x(), height() - e->position().y()}; }

  // On every desktop, out of the task bar and the pager. Written before the window is mapped:
  // the toolkit adds its own states to these when it maps the window.
  void markStates() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto window = xcb_window_t(winId());
    const xcb_atom_t states[] = {internAtom(c, "_NET_WM_STATE_STICKY"), internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 internAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 3, states);
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
  }

  // Whether a compositing manager owns the selection "_NET_WM_CM_S<n>" of this window's screen.
  bool screenComposited() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return true;  // not X11: leave the window whole
    xcb_connection_t* c = x11->connection();
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(winId())), nullptr);
    if (!geometry) return true;
    const xcb_window_t root = geometry->root;
    free(geometry);
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++number)
      if (it.data->root == root) break;
    const std::string name = "_NET_WM_CM_S" + std::to_string(number);
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, internAtom(c, name.c_str())), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    free(owner);
    return owned;
  }

  // Cuts the window to the view's shape where nothing blends it with the desktop (Qt sets the
  // region as the window's bounding shape through the X Shape extension).
  void applyShape() {
    QRegion region;
    if (auto parts = view_.shape(); parts && !composited_) {
      for (const auto& part : *parts) {
        const Rect r = part.rect.standardized();
        QPainterPath path;
        path.addRoundedRect(QRectF(r.x, height() - r.maxY(), r.width, r.height), part.radius, part.radius);
        region += QRegion(path.toFillPolygon().toPolygon());
      }
      if (region.isEmpty()) region = QRegion(-1, -1, 1, 1);  // nothing shown: an empty mask means the whole window
    }
    if (region == mask_) return;
    mask_ = region;
    setMask(region);
  }

  PanelView& view_;
  bool composited_ = true;
  QRegion mask_;
  QPoint pressAt_, startAt_;
  bool dragged_ = false;
  bool dragsOut_ = false;  // this press began where a drag leaves the panel
  std::string tooltip_;
};

}  // namespace

std::unique_ptr<FloatingPanel> FloatingPanel::make(Size size, PanelView& view) {
  if (!QGuiApplication::instance()) return nullptr;
  return std::make_unique<QtFloatingPanel>(size, view);
}

std::optional<Rect> visibleFrame(std::optional<Rect> bounds) {
  if (!QGuiApplication::instance()) return std::nullopt;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (bounds) {
    const QPoint middle(int(bounds->x + bounds->width / 2), int(bounds->y + bounds->height / 2));
    for (QScreen* s : QGuiApplication::screens())
      if (s->geometry().contains(middle)) screen = s;
  }
  if (!screen) return std::nullopt;
  const QRect r = screen->availableGeometry();
  return Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

}  // namespace platform::ui
