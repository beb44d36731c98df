// drop-target: a window that accepts every file dropped on it (never installed). For the tests of
// dragging out of the recorder: it plays a settings application or a file manager.
//   drop-target <application name> <x> <y> <width> <height>
// The window's WM_CLASS class is the application name with its first letter in upper case (as Qt
// writes it). Prints "ready" once the window is mapped and "dropped <url>" for each drop.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QRasterWindow>
#include <QTimer>
#include <cstdio>

namespace {

class Target : public QRasterWindow {
 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: static_cast<QDropEvent*>(e)->acceptProposedAction(); return true;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(e);
        drop->acceptProposedAction();
        const auto urls = drop->mimeData()->urls();
        std::printf("dropped %s [%s]\n", urls.isEmpty() ? "" : urls.first().toString().toUtf8().constData(),
                    drop->mimeData()->formats().join(",").toUtf8().constData());
        std::fflush(stdout);
        return true;
      }
      default: return QRasterWindow::event(e);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: drop-target <application name> <x> <y> <width> <height>\n");
    return 2;
  }
  QCoreApplication::setApplicationName(argv[1]);
  QGuiApplication app(argc, argv);
  Target window;
  window.setTitle(argv[1]);
  window.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  window.show();
  QTimer::singleShot(300, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
