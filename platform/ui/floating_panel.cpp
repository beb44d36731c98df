#include "platform/ui/floating_panel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSurfaceFormat>

#include "platform/ui/qt_canvas.h"

namespace platform::ui {

namespace {

class QtFloatingPanel final : public QRasterWindow, public FloatingPanel {
 public:
  QtFloatingPanel(Size size, PanelView& view) : view_(view) {
    QSurfaceFormat format;
    format.setAlphaBufferSize(8);
    setFormat(format);
    // A tool window above the others, without focus: Qt marks it skip-taskbar and above.
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    resize(int(size.width), int(size.height));
    setTitle("Orvanta Recorder");
  }

  void moveTo(Point topLeft) override { setPosition(int(topLeft.x), int(topLeft.y)); }
  void orderFront() override {
    QRasterWindow::show();
    QRasterWindow::raise();
  }
  void orderOut() override { QRasterWindow::hide(); }
  bool isVisible() const override { return QRasterWindow::isVisible(); }
  void redraw() override { QRasterWindow::update(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    QtCanvas canvas(painter, height());
    view_.draw(canvas);
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressAt_ = e->globalPosition().toPoint();
    startAt_ = position();
    dragged_ = false;
    dragsOut_ = dragsOutAt && dragsOutAt({e->position().x(), height() - e->position().y()});
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;  // the pointer only passes over the panel
    const QPoint delta = e->globalPosition().toPoint() - pressAt_;
    if (!dragged_ && delta.manhattanLength() < 4) return;
    const bool first = !dragged_;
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
    view_.mouseDown({e->position().x(), height() - e->position().y()});
  }

 private:
  PanelView& view_;
  QPoint pressAt_, startAt_;
  bool dragged_ = false;
  bool dragsOut_ = false;  // this press began where a drag leaves the panel
};

}  // namespace

std::unique_ptr<FloatingPanel> FloatingPanel::make(Size size, PanelView& view) {
  if (!QGuiApplication::instance()) return nullptr;
  return std::make_unique<QtFloatingPanel>(size, view);
}

std::optional<Rect> visibleFrame(std::optional<int> displayIndex) {
  if (!QGuiApplication::instance()) return std::nullopt;
  const auto screens = QGuiApplication::screens();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (displayIndex && *displayIndex >= 0 && *displayIndex < screens.size()) screen = screens[*displayIndex];
  if (!screen) return std::nullopt;
  const QRect r = screen->availableGeometry();
  return Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

}  // namespace platform::ui
