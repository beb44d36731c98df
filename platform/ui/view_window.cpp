#include "platform/ui/view_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include "platform/ui/qt_canvas.h"

namespace platform::ui {

namespace {

Key keyOf(int key) {
  switch (key) {
    case Qt::Key_Return: return Key::Return;
    case Qt::Key_Enter: return Key::KeypadEnter;
    case Qt::Key_Space: return Key::Space;
    case Qt::Key_Escape: return Key::Escape;
    case Qt::Key_Left: return Key::LeftArrow;
    default: return Key::Other;
  }
}

class QtViewWindow final : public QRasterWindow, public ViewWindow {
 public:
  QtViewWindow(const Spec& spec, WindowView& view) : view_(view), background_(spec.background) {
    setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setTitle(QString::fromStdString(spec.title));
    const QSize size(int(spec.content.width), int(spec.content.height));
    resize(size);
    setMinimumSize(size);
    setMaximumSize(size);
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
    QRasterWindow::hide();
  }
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
  Size contentSize() const override { return {double(width()), double(height())}; }
  void setContentSize(Size size) override { resize(QSize(int(size.width), int(size.height))); }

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
  Point flip(const QPointF& p) const { return {p.x(), height() - p.y()}; }
  void paintOn(QPaintDevice& device) {
    QPainter painter(&device);
    QtCanvas canvas(painter, height());
    Canvas& surface = canvas;
    surface.fill({0, 0, double(width()), double(height())}, background_);
    view_.draw(surface);
  }

  WindowView& view_;
  Color background_;
  QTimer frame_;
  QMetaObject::Connection activation_;
  bool placed_ = false;
};

}  // namespace

std::unique_ptr<ViewWindow> ViewWindow::make(const Spec& spec, WindowView& view) {
  if (!QGuiApplication::instance()) return nullptr;
  return std::make_unique<QtViewWindow>(spec, view);
}

}  // namespace platform::ui
