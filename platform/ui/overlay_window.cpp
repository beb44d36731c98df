#include "platform/ui/overlay_window.h"

#include "platform/ui/qt_canvas.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

namespace platform::ui {
namespace {

Key keyOf(const QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return: return Key::Return;
    case Qt::Key_Enter: return Key::KeypadEnter;
    case Qt::Key_Space: return Key::Space;
    case Qt::Key_Escape: return Key::Escape;
    default: return Key::Other;
  }
}

class QtOverlayWindow final : public QRasterWindow, public OverlayWindow {
 public:
  QtOverlayWindow(const Rect& frame, PixelBufferRef still, OverlayView& view) : still_(std::move(still)), view_(view) {
    // Override-redirect keeps the window manager from placing or decorating it: it covers the
    // whole display, docks and panels included, like a screen saver.
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    setGeometry(QRect(int(frame.x), int(frame.y), int(frame.width), int(frame.height)));
    image_ = QImage(still_->data(), still_->width(), still_->height(), still_->stride(), QImage::Format_RGB32);
    applyCursor();
    QRasterWindow::show();
    QRasterWindow::raise();
    requestActivate();
    setKeyboardGrabEnabled(true);
    setMouseGrabEnabled(true);
    QPointF local = mapFromGlobal(QCursor::pos());
    view_.joined(viewPoint(local));
    update();
  }

  void orderOut() override {
    setKeyboardGrabEnabled(false);
    setMouseGrabEnabled(false);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(QRectF(0, 0, width(), height()), image_);
    QtCanvas canvas(painter, height());
    view_.draw(canvas);
  }

  void exposeEvent(QExposeEvent* e) override {
    QRasterWindow::exposeEvent(e);
    if (isExposed()) {
      // The grabs only hold once the window is mapped.
      requestActivate();
      setKeyboardGrabEnabled(true);
      setMouseGrabEnabled(true);
    }
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) {
      view_.mouseDragged(viewPoint(e->position()));
    } else {
      view_.mouseMoved(viewPoint(e->position()));
    }
    changed();
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      view_.rightMouseDown();
    } else if (e->button() == Qt::LeftButton) {
      view_.mouseDown(viewPoint(e->position()), e->modifiers() & Qt::ShiftModifier);
    }
    changed();
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) view_.mouseUp(viewPoint(e->position()));
    changed();
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Shift) {
      view_.flagsChanged(true);
    } else {
      view_.keyDown(keyOf(e), e->isAutoRepeat());
    }
    changed();
  }

  void keyReleaseEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Shift) {
      view_.flagsChanged(false);
    } else if (!e->isAutoRepeat()) {
      view_.keyUp(keyOf(e));
    }
    changed();
  }

 private:
  Point viewPoint(QPointF p) const { return {p.x(), height() - p.y()}; }
  void changed() {
    applyCursor();
    update();
  }
  void applyCursor() {
    switch (view_.cursor()) {
      case CursorShape::Arrow: setCursor(Qt::ArrowCursor); break;
      case CursorShape::Crosshair: setCursor(Qt::CrossCursor); break;
      case CursorShape::PointingHand: setCursor(Qt::PointingHandCursor); break;
    }
  }

  PixelBufferRef still_;
  QImage image_;
  OverlayView& view_;
};

}  // namespace

std::unique_ptr<OverlayWindow> OverlayWindow::show(const Rect& frame, PixelBufferRef still, OverlayView& view) {
  return std::make_unique<QtOverlayWindow>(frame, std::move(still), view);
}

bool UiApplication::ensure() {
  if (QGuiApplication::instance()) return true;
  // Widgets (menus, the tray icon) need QApplication; it also serves every Qt Gui window.
  static int argc = 1;
  static char name[] = "OrvantaRecorder";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
  auto* app =
      new QApplication(argc, argv);  // lives for the process; form windows and menus need the widgets' application
  app->setQuitOnLastWindowClosed(false);
  return true;
}

void UiApplication::run() { QGuiApplication::exec(); }

void UiApplication::quit() { QGuiApplication::exit(0); }

void UiApplication::later(std::function<void()> work) {
  QTimer::singleShot(0, QGuiApplication::instance(), std::move(work));
}

std::optional<Point> UiApplication::pointerLocation() {
  if (!QGuiApplication::instance()) return std::nullopt;
  QPoint p = QCursor::pos();
  return Point{double(p.x()), double(p.y())};
}

}  // namespace platform::ui
