#include "platform/ui/editor_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace platform::ui {
namespace {

class QtEditorWindow final : public EditorWindow {
 public:
  explicit QtEditorWindow(const Spec& spec) {
    window_ = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                       Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides it
    window_->setWindowTitle(QString::fromStdString(spec.title));
    window_->resize(int(spec.content.width), int(spec.content.height));
    window_->setMinimumSize(int(spec.minimum.width), int(spec.minimum.height));

    auto* column = new QVBoxLayout(window_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    auto* heading = new QLabel(QString::fromStdString(spec.heading));
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    auto* caption = new QLabel(QString::fromStdString(spec.caption));
    caption->setWordWrap(true);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    caption->setForegroundRole(QPalette::PlaceholderText);
    auto* head = new QVBoxLayout;
    head->setSpacing(2);
    head->addWidget(heading);
    head->addWidget(caption);
    column->addLayout(head);

    editor_ = new QPlainTextEdit;
    editor_->setPlaceholderText(QString::fromStdString(spec.placeholder));
    QFont body = editor_->font();
    body.setPixelSize(13);
    editor_->setFont(body);
    column->addWidget(editor_, 1);

    auto* row = new QHBoxLayout;
    toggle_ = new QCheckBox(QString::fromStdString(spec.toggleLabel));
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
