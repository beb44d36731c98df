#include "platform/ui/qt_tooltip.h"

#include <QFont>
#include <QPalette>
#include <QToolTip>

namespace platform::ui {

namespace {
void styleOnce() {
  static const bool styled = [] {
    QPalette palette = QToolTip::palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      palette.setColor(group, QPalette::ToolTipBase, QColor(41, 41, 43));
      palette.setColor(group, QPalette::ToolTipText, QColor(255, 255, 255, 235));
      palette.setColor(group, QPalette::Window, QColor(41, 41, 43));
      palette.setColor(group, QPalette::WindowText, QColor(255, 255, 255, 235));
    }
    QToolTip::setPalette(palette);
    QFont font = QToolTip::font();
    font.setPixelSize(12);
    QToolTip::setFont(font);
    return true;
  }();
  (void)styled;
}
}  // namespace

void showTooltip(QPoint global, const std::string& text) {
  if (text.empty()) {
    hideTooltip();
    return;
  }
  styleOnce();
  QToolTip::showText(global, QString::fromStdString(text));
}

void hideTooltip() { QToolTip::hideText(); }

}  // namespace platform::ui
