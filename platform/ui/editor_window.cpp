#include "platform/ui/editor_window.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace platform::ui {
namespace {

// The form's look: a light sheet, a bold heading over a grey caption, a white rounded field, a
// blue default button.
constexpr const char* kEditorStyle =
    "QWidget#editorWindow { background: rgb(237, 237, 240); }"
    "QLabel { color: rgb(26, 26, 26); }"
    "QLabel#heading { font-size: 13px; font-weight: 600; }"
    "QLabel#caption { color: rgba(26, 26, 26, 140); font-size: 10px; }"
    "QPlainTextEdit { background: white; color: rgb(26, 26, 26); border: 1px solid rgba(0, 0, 0, 31);"
    " border-radius: 6px; padding: 4px; font-size: 13px; }"
    "QPushButton { background: rgb(51, 120, 245); color: white; border: none; border-radius: 6px;"
    " padding: 4px 14px; font-size: 13px; }"
    "QPushButton:pressed { background: rgb(40, 98, 214); }";

// A switch: a 28 × 16 track, blue when on, with a white knob, and its label beside it.
class Switch final : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  QSize sizeHint() const override {
    return {28 + 8 + fontMetrics().horizontalAdvance(text()), std::max(18, fontMetrics().height())};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? QColor(51, 120, 245) : QColor(0, 0, 0, 46));
    p.drawRoundedRect(QRectF(0, mid - 8, 28, 16), 8, 8);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(isChecked() ? 28 - 15 : 1, mid - 7, 14, 14));
    p.setPen(QColor(26, 26, 26));
    p.drawText(QRect(36, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
  bool hitButton(const QPoint&) const override { return true; }
};

class QtEditorWindow final : public EditorWindow {
 public:
  explicit QtEditorWindow(const Spec& spec) {
    window_ = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                       Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides it
    window_->setObjectName("editorWindow");
    window_->setAttribute(Qt::WA_StyledBackground);
    window_->setStyleSheet(kEditorStyle);
    window_->setWindowTitle(QString::fromStdString(spec.title));
    window_->resize(int(spec.content.width), int(spec.content.height));
    window_->setMinimumSize(int(spec.minimum.width), int(spec.minimum.height));

    auto* column = new QVBoxLayout(window_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    auto* heading = new QLabel(QString::fromStdString(spec.heading));
    heading->setObjectName("heading");
    auto* caption = new QLabel(QString::fromStdString(spec.caption));
    caption->setObjectName("caption");
    caption->setWordWrap(true);
    auto* head = new QVBoxLayout;
    head->setSpacing(2);
    head->addWidget(heading);
    head->addWidget(caption);
    column->addLayout(head);

    editor_ = new QPlainTextEdit;
    editor_->setPlaceholderText(QString::fromStdString(spec.placeholder));
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(26, 26, 26, 77));
    editor_->setPalette(palette);
    column->addWidget(editor_, 1);

    auto* row = new QHBoxLayout;
    toggle_ = new Switch(QString::fromStdString(spec.toggleLabel));
    button_ = new QPushButton(QString::fromStdString(spec.buttonLabel));
    button_->setDefault(true);
    row->addWidget(toggle_);
    row->addStretch(1);
    row->addWidget(button_);
    column->addLayout(row);

    QObject::connect(editor_, &QPlainTextEdit::textChanged, [this] {
      if (!quiet_ && onTextChanged) onTextChanged(text());
    });
    QObject::connect(toggle_, &QCheckBox::toggled, [this](bool on) {
      if (!quiet_ && onToggled) onToggled(on);
    });
    QObject::connect(button_, &QPushButton::clicked, [this] {
      if (onButton) onButton();
    });
  }
  ~QtEditorWindow() override { delete window_; }

  void setText(const std::string& text) override {
    if (text == this->text()) return;
    quiet_ = true;
    editor_->setPlainText(QString::fromStdString(text));
    quiet_ = false;
  }
  std::string text() const override { return editor_->toPlainText().toStdString(); }
  void setToggle(bool on) override {
    quiet_ = true;
    toggle_->setChecked(on);
    quiet_ = false;
  }
  bool toggle() const override { return toggle_->isChecked(); }

  void showInFront() override {
    if (!shownOnce_) {
      shownOnce_ = true;
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
      }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  void hide() override { window_->hide(); }
  bool isVisible() const override { return window_->isVisible(); }
  bool writeSnapshot(const std::filesystem::path& file) override {
    return window_->grab().save(QString::fromStdString(file.string()), "PNG");
  }
  void typeText(const std::string& text) override { editor_->setPlainText(QString::fromStdString(text)); }
  void clickToggle() override { toggle_->click(); }
  void pressReturn() override {
    // Return goes to the window's default button.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(button_, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(button_, &release);
  }

 private:
  QWidget* window_;
  QPlainTextEdit* editor_;
  QCheckBox* toggle_;
  QPushButton* button_;
  bool quiet_ = false;
  bool shownOnce_ = false;
};

}  // namespace

std::unique_ptr<EditorWindow> EditorWindow::make(const Spec& spec) { return std::make_unique<QtEditorWindow>(spec); }

}  // namespace platform::ui
