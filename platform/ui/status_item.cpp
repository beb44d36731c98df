#include "platform/ui/status_item.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace platform::ui {

namespace {

QIcon drawIcon(StatusItem::Look look) {
  constexpr int kSize = 64;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF outer(6, 6, kSize - 12, kSize - 12);
  const QRectF dot(outer.center().x() - 12, outer.center().y() - 12, 24, 24);
  if (look == StatusItem::Look::recording) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 59, 48));  // the system red
    p.drawEllipse(outer);
    p.setBrush(Qt::white);
    p.drawEllipse(dot);
  } else {
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    p.setPen(QPen(ink, 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(outer.adjusted(2.5, 2.5, -2.5, -2.5));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(dot);
  }
  return QIcon(pixmap);
}

class QtStatusItem final : public StatusItem {
 public:
  QtStatusItem(const std::string& tooltip, std::vector<MenuItem> items) : items_(std::move(items)) {
    for (const auto& item : items_) {
      if (item.title.empty()) {
        menu_.addSeparator();
        continue;
      }
      QAction* action = menu_.addAction(QString::fromStdString(item.title));
      if (!item.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
      if (item.action) QObject::connect(action, &QAction::triggered, [run = item.action] { run(); });
    }
    icon_.setContextMenu(&menu_);
    icon_.setToolTip(QString::fromStdString(tooltip));
    icon_.setIcon(drawIcon(Look::plain));
    // A left click opens the menu too, as a menu-bar item does.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) menu_.popup(QCursor::pos());
    });
    icon_.show();
  }

  void setLook(Look look) override { icon_.setIcon(drawIcon(look)); }
  bool inTray() const override { return icon_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

 private:
  std::vector<MenuItem> items_;
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace

std::unique_ptr<StatusItem> StatusItem::show(const std::string& tooltip, std::vector<MenuItem> menu) {
  if (!QApplication::instance()) return nullptr;
  return std::make_unique<QtStatusItem>(tooltip, std::move(menu));
}

}  // namespace platform::ui
