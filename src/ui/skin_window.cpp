// The skin window, its notifications, title-bar dragging and shadow settings.
#include "ui/skin_window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace vid {
namespace {

// Qt names some of its internal child widgets "qt_..."; they are not skin controls.
bool IsSkinControl(const QObject* object) {
  const QString name = object->objectName();
  return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

}  // namespace

SkinShadow::~SkinShadow() {
  if (host_) host_->SetShadow(nullptr);
}

void SkinShadow::ShowShadow(bool on) {
  shown_ = on;
}

bool SkinShadow::Create(SkinWindow* host) {
  if (!host) return false;
  if (host_ && host_ != host) host_->SetShadow(nullptr);
  host_ = host;
  host->SetShadow(this);
  return true;
}

void SkinShadow::SetSize(int size) {
  size_ = std::max(0, size);
}

SkinWindow::SkinWindow(std::unique_ptr<QWidget> skin, QWidget* parent)
    : QWidget(parent, Qt::Window), skin_(skin.release()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (skin_) {
    layout->addWidget(skin_);
    // The skin's own size is the window's: Designer stores it as the root's geometry.
    resize(skin_->size());
    ConnectNotifications();
    for (const char* name : {"title", "TitleBar"}) {
      if (QWidget* bar = FindControl(QString::fromLatin1(name))) bar->installEventFilter(this);
    }
  }
}

// The shadow watches its host through a QPointer, so nothing to detach here.
SkinWindow::~SkinWindow() = default;

QWidget* SkinWindow::FindControl(const QString& name) const {
  if (!skin_ || name.isEmpty()) return nullptr;
  if (skin_->objectName() == name) return skin_;
  return skin_->findChild<QWidget*>(name);
}

void SkinWindow::Minimize() {
  showMinimized();
}

void SkinWindow::SetShadow(SkinShadow* shadow) {
  shadow_ = shadow;
}

void SkinWindow::FitToScreen(const QRect& available) {
  if (!skin_) return;
  // Room for the frame the window manager adds: a title bar and thin borders.
  const QSize room = available.size() - QSize(16, 48);
  resize(skin_->size().boundedTo(room).expandedTo(minimumSizeHint()));
}

bool SkinWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      // The window manager moves the window when it can; otherwise follow the mouse ourselves.
      if (windowHandle() && windowHandle()->startSystemMove()) return true;
      dragging_ = true;
      dragOffset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) break;
      move(mouse->globalPosition().toPoint() - dragOffset_);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (dragging_) {
        dragging_ = false;
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void SkinWindow::ConnectNotifications() {
  for (QAbstractButton* button : skin_->findChildren<QAbstractButton*>()) {
    if (!IsSkinControl(button)) continue;
    connect(button, &QAbstractButton::clicked, this,
            [this, button] { Send(QStringLiteral("click"), button); });
  }
  for (QLineEdit* edit : skin_->findChildren<QLineEdit*>()) {
    if (!IsSkinControl(edit) || qobject_cast<QComboBox*>(edit->parent())) continue;
    connect(edit, &QLineEdit::textEdited, this,
            [this, edit] { Send(QStringLiteral("textchanged"), edit); });
  }
  for (QComboBox* combo : skin_->findChildren<QComboBox*>()) {
    if (!IsSkinControl(combo)) continue;
    connect(combo, &QComboBox::activated, this,
            [this, combo] { Send(QStringLiteral("itemselect"), combo); });
  }
}

void SkinWindow::Send(const QString& type, const QObject* sender) {
  Notify(Notification{type, sender->objectName()});
}

}  // namespace vid
