#include "platform/ui/view_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "platform/core/files/user_defaults.h"
#include "platform/ui/qt_canvas.h"
#include "platform/ui/qt_tooltip.h"

namespace platform::ui {

namespace {

Key keyOf(int key) {
  switch (key) {
    case Qt::Key_Return: return Key::Return;
    case Qt::Key_Enter: return Key::KeypadEnter;
    case Qt::Key_Space: return Key::Space;
    case Qt::Key_Escape: return Key::Escape;
    case Qt::Key_Left: return Key::LeftArrow;
    case Qt::Key_Right: return Key::RightArrow;
    default: return Key::Other;
  }
}

bool regular_ = false;

std::optional<QRect> savedFrame(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const auto v = UserDefaults::standard().value(name);
  if (!v || !v->is_object()) return std::nullopt;
  for (const char* key : {"x", "y", "width", "height"})
    if (!v->contains(key) || !(*v)[key].is_number_integer()) return std::nullopt;
  const QRect r((*v)["x"].get<int>(), (*v)["y"].get<int>(), (*v)["width"].get<int>(), (*v)["height"].get<int>());
  if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
  return r;
}

class QtViewWindow final : public QRasterWindow, public ViewWindow {
 public:
  QtViewWindow(const Spec& spec, WindowView& view)
      : view_(view), background_(spec.background), autosave_(spec.frameAutosaveName) {
    const QSize size(int(spec.content.width), int(spec.content.height));
    resize(size);
    if (spec.minimum.width > 0 && spec.minimum.height > 0) {
      setMinimumSize(QSize(int(spec.minimum.width), int(spec.minimum.height)));
    } else {
      setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
      setMinimumSize(size);
      setMaximumSize(size);
    }
    setTitle(QString::fromStdString(spec.title));
    if (auto frame = savedFrame(autosave_)) {
      setGeometry(*frame);
      placed_ = true;
    }
    save_.setSingleShot(true);
    save_.setInterval(300);
    QObject::connect(&save_, &QTimer::timeout, [this] { saveFrame(); });
    frame_.setInterval(16);
    QObject::connect(&frame_, &QTimer::timeout, [this] { update(); });
    activation_ = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive && onApplicationActivated) onApplicationActivated();
    });
  }
  ~QtViewWindow() override { QObject::disconnect(activation_); }

  void showInFront() override {
    if (!placed_) {
      placed_ = true;
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setPosition(area.center() - QPoint(width() / 2, height() / 2));
      }
    }
    show();
    raise();
    requestActivate();
  }
  void hide() override {
    frame_.stop();
    saveFrame();
    QRasterWindow::hide();
  }
  void showUnseen() override {
    setFlags(Qt::Tool | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnBottomHint);
    setOpacity(0.0);
    unseen_ = true;
    show();
    lower();
  }
  void minimize() override { showMinimized(); }
  Size contentSize() const override { return {double(width()), double(height())}; }
  void setContentSize(Size s) override { resize(QSize(int(s.width), int(s.height)).expandedTo(minimumSize())); }
  void zoom() override {
    if (windowStates() & Qt::WindowMaximized) showNormal();
    else showMaximized();
  }
  bool unseen() const { return unseen_; }
  bool isVisible() const override { return QRasterWindow::isVisible(); }
  bool isActive() const override { return QRasterWindow::isActive(); }
  void redraw() override { update(); }
  uint64_t nativeId() const override { return handle() ? uint64_t(winId()) : 0; }
  bool writeSnapshot(const std::filesystem::path& file) override {
    QImage image(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio());
    paintOn(image);
    return image.save(QString::fromStdString(file.string()), "PNG");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    paintOn(*this);
    if (view_.animating()) {
      if (!frame_.isActive()) frame_.start();
    } else {
      frame_.stop();
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    if (!view_.mouseDown(flip(e->position()))) startSystemMove();
    update();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    view_.mouseDoubleClicked(flip(e->position()));
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    view_.mouseMoved(flip(e->position()));
    if (e->buttons()) return;
    const std::string tip = view_.tooltip(flip(e->position()));
    if (tip == tooltip_) return;
    tooltip_ = tip;
    showTooltip(e->globalPosition().toPoint(), tip);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Leave) {
      tooltip_.clear();
      hideTooltip();
    }
    return QRasterWindow::event(e);
  }
  void moveEvent(QMoveEvent* e) override {
    QRasterWindow::moveEvent(e);
    if (isVisible() && !autosave_.empty()) save_.start();
  }
  void resizeEvent(QResizeEvent* e) override {
    QRasterWindow::resizeEvent(e);
    if (isVisible() && !autosave_.empty()) save_.start();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    view_.mouseUp(flip(e->position()));
    update();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->modifiers() & ~(Qt::KeypadModifier)) return;  // the window's keys take no modifiers
    view_.keyDown(keyOf(e->key()));
    update();
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (onCloseRequested) onCloseRequested();
  }

 private:
  std::string tooltip_;  // the one on screen
  Point flip(const QPointF& p) const { return {p.x(), height() - p.y()}; }
  void paintOn(QPaintDevice& device) {
    QPainter painter(&device);
    QtCanvas canvas(painter, height());
    Canvas& surface = canvas;
    surface.fill({0, 0, double(width()), double(height())}, background_);
    view_.setSize({double(width()), double(height())});
    view_.draw(surface);
  }
  void saveFrame() {
    save_.stop();
    if (autosave_.empty() || unseen_ || !isVisible() || (windowStates() & (Qt::WindowMaximized | Qt::WindowMinimized)))
      return;
    const QRect g = geometry();
    UserDefaults::standard().set(autosave_, {{"x", g.x()}, {"y", g.y()}, {"width", g.width()}, {"height", g.height()}});
  }

  WindowView& view_;
  Color background_;
  QTimer frame_;
  QMetaObject::Connection activation_;
  std::string autosave_;
  QTimer save_;
  bool placed_ = false;
  bool unseen_ = false;
};

}  // namespace

std::unique_ptr<ViewWindow> ViewWindow::make(const Spec& spec, WindowView& view) {
  if (!QGuiApplication::instance()) return nullptr;
  return std::make_unique<QtViewWindow>(spec, view);
}

void setRegular(bool regular) { regular_ = regular; }

bool regular() { return regular_; }

bool otherMainWindowVisible(const ViewWindow* except) {
  const auto* own = dynamic_cast<const QtViewWindow*>(except);
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w == own || !w->isVisible() || w->opacity() == 0) continue;
    if (w->type() != Qt::Window && w->type() != Qt::Dialog) continue;
    if (auto* view = dynamic_cast<QtViewWindow*>(w); view && view->unseen()) continue;
    return true;
  }
  return false;
}

void beep() { QApplication::beep(); }

}  // namespace platform::ui
