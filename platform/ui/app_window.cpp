#include "platform/ui/app_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "platform/core/user_defaults.h"
#include "platform/ui/qt_canvas.h"

namespace platform::ui {

namespace {

bool regular_ = false;

std::optional<QRect> savedFrame(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const auto v = UserDefaults::standard().value(name);
  if (!v || !v->is_object()) return std::nullopt;
  for (const char* key : {"x", "y", "width", "height"})
    if (!v->contains(key) || !(*v)[key].is_number()) return std::nullopt;
  const QRect r((*v)["x"].get<int>(), (*v)["y"].get<int>(), (*v)["width"].get<int>(), (*v)["height"].get<int>());
  if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
  return r;
}

class QtAppWindow final : public QRasterWindow, public AppWindow {
 public:
  QtAppWindow(const Spec& spec, WindowView& view) : spec_(spec), view_(view) {
    setTitle(QString::fromStdString(spec.title));
    setMinimumSize(QSize(int(spec.minimum.width), int(spec.minimum.height)));
    if (auto frame = savedFrame(spec.frameAutosaveName)) {
      setGeometry(*frame);
    } else {
      const QSize size(int(spec.content.width), int(spec.content.height));
      QRect r(QPoint(0, 0), size);
      if (QScreen* screen = QGuiApplication::primaryScreen()) r.moveCenter(screen->availableGeometry().center());
      setGeometry(r);
    }
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(300);
    QObject::connect(&saveTimer_, &QTimer::timeout, [this] { saveFrame(); });
  }

  void showInFront() override {
    if (windowStates() & Qt::WindowMinimized) setWindowStates(windowStates() & ~Qt::WindowMinimized);
    QRasterWindow::show();
    QRasterWindow::raise();
    requestActivate();
  }
  void showUnseen() override {
    setFlags(Qt::Tool | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnBottomHint);
    setOpacity(0.0);
    unseen_ = true;
    QRasterWindow::show();
    QRasterWindow::lower();
  }
  void close() override {
    if (!QRasterWindow::isVisible()) return;
    saveFrame();
    QRasterWindow::hide();
    if (onClose) onClose();
  }
  bool isVisible() const override { return QRasterWindow::isVisible(); }
  void redraw() override { QRasterWindow::update(); }
  Rect frame() const override {
    const QRect g = geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
  }
  void startDrag() override { dragPending_ = true; }
  void minimize() override { showMinimized(); }
  void zoom() override {
    if (windowStates() & Qt::WindowMaximized) showNormal();
    else showMaximized();
  }
  bool unseen() const { return unseen_; }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Close) {
      // The window is kept for the next show: closing only hides it.
      e->ignore();
      close();
      return true;
    }
    return QRasterWindow::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const Color b = spec_.background;
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromRgbF(float(b.red), float(b.green), float(b.blue)));
    painter.setRenderHint(QPainter::Antialiasing);
    QtCanvas canvas(painter, height());
    view_.draw(canvas, {double(width()), double(height())});
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    dragPending_ = false;
    pressAt_ = e->position();
    view_.mouseDown(local(e), 1);
    QRasterWindow::update();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    dragPending_ = false;
    view_.mouseDown(local(e), 2);
    QRasterWindow::update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragPending_ && (e->buttons() & Qt::LeftButton) && (e->position() - pressAt_).manhattanLength() >= 3) {
      dragPending_ = false;
      startSystemMove();
      return;
    }
    view_.mouseMoved(local(e));
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragPending_ = false; }
  void keyPressEvent(QKeyEvent* e) override {
    const auto modifiers = e->modifiers() & ~Qt::KeypadModifier;
    Key key = Key::other;
    if (modifiers == Qt::NoModifier) {
      if (e->key() == Qt::Key_Space) key = Key::space;
      if (e->key() == Qt::Key_Left) key = Key::left;
      if (e->key() == Qt::Key_Right) key = Key::right;
    }
    if (key != Key::other && view_.keyDown(key)) {
      QRasterWindow::update();
      return;
    }
    QRasterWindow::keyPressEvent(e);
  }
  void moveEvent(QMoveEvent* e) override {
    QRasterWindow::moveEvent(e);
    if (QRasterWindow::isVisible()) saveTimer_.start();
  }
  void resizeEvent(QResizeEvent* e) override {
    QRasterWindow::resizeEvent(e);
    if (QRasterWindow::isVisible()) saveTimer_.start();
  }

 private:
  Point local(QMouseEvent* e) const { return {e->position().x(), height() - e->position().y()}; }
  void saveFrame() {
    saveTimer_.stop();
    if (spec_.frameAutosaveName.empty() || unseen_ || (windowStates() & (Qt::WindowMaximized | Qt::WindowMinimized)))
      return;
    const QRect g = geometry();
    UserDefaults::standard().set(spec_.frameAutosaveName,
                                 {{"x", g.x()}, {"y", g.y()}, {"width", g.width()}, {"height", g.height()}});
  }

  Spec spec_;
  WindowView& view_;
  QTimer saveTimer_;
  QPointF pressAt_;
  bool dragPending_ = false;
  bool unseen_ = false;
};

}  // namespace

std::unique_ptr<AppWindow> AppWindow::make(const Spec& spec, WindowView& view) {
  if (!QGuiApplication::instance()) return nullptr;
  return std::make_unique<QtAppWindow>(spec, view);
}

void setRegular(bool regular) { regular_ = regular; }

bool regular() { return regular_; }

bool otherMainWindowVisible(const AppWindow* except) {
  const auto* own = dynamic_cast<const QtAppWindow*>(except);
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w == own || !w->isVisible() || w->opacity() == 0) continue;
    const auto type = w->type();
    if (type != Qt::Window && type != Qt::Dialog) continue;
    if (auto* app = dynamic_cast<QtAppWindow*>(w); app && app->unseen()) continue;
    return true;
  }
  return false;
}

void beep() { QApplication::beep(); }

}  // namespace platform::ui
