#include "platform/ui/status_item.h"

#include <QAction>
#include <memory>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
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

// The rows' shortcuts: the toolkit's own shortcut map only serves widgets in an active window,
// which neither the tray menu (a popup) nor the program's plain windows are.
class ShortcutFilter final : public QObject {
 public:
  struct Entry {
    QKeySequence keys;
    QAction* action;
    bool everyWindow;
  };
  ShortcutFilter(QMenu& menu, std::vector<Entry> entries) : menu_(menu), entries_(std::move(entries)) {}

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    // Each key press once: at the window that receives it (a widget sees it again after).
    if (event->type() != QEvent::KeyPress || !target->isWindowType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    const bool menuOpen = menu_.isVisible();
    for (const auto& entry : entries_) {
      if (entry.keys != pressed || !(menuOpen || entry.everyWindow)) continue;
      if (menuOpen) menu_.close();
      entry.action->trigger();
      return true;
    }
    return false;
  }

 private:
  QMenu& menu_;
  std::vector<Entry> entries_;
};

class QtStatusItem final : public StatusItem {
 public:
  QtStatusItem(const std::string& tooltip, std::vector<MenuItem> items) : items_(std::move(items)) {
    std::vector<ShortcutFilter::Entry> shortcuts;
    for (const auto& item : items_) {
      if (item.title.empty()) {
        menu_.addSeparator();
        continue;
      }
      QAction* action = menu_.addAction(QString::fromStdString(item.title));
      if (!item.shortcut.empty()) {
        const QKeySequence keys(QString::fromStdString(item.shortcut));
        action->setShortcut(keys);
        shortcuts.push_back({keys, action, item.everyWindow});
      }
      if (item.action) QObject::connect(action, &QAction::triggered, [run = item.action] { run(); });
    }
    shortcuts_ = std::make_unique<ShortcutFilter>(menu_, std::move(shortcuts));
    QGuiApplication::instance()->installEventFilter(shortcuts_.get());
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
  void tell(const std::string& title, const std::string& message) override {
    icon_.showMessage(QString::fromStdString(title), QString::fromStdString(message), QSystemTrayIcon::Information,
                      15000);
  }

 private:
  std::vector<MenuItem> items_;
  QMenu menu_;
  std::unique_ptr<ShortcutFilter> shortcuts_;  // after the menu: it ends first
  QSystemTrayIcon icon_;
};

}  // namespace

std::unique_ptr<StatusItem> StatusItem::show(const std::string& tooltip, std::vector<MenuItem> menu) {
  if (!QApplication::instance()) return nullptr;
  return std::make_unique<QtStatusItem>(tooltip, std::move(menu));
}

}  // namespace platform::ui
