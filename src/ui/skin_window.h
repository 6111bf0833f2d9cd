// The toolkit's window: a top-level window in the window manager's frame (moved, resized and
// shadowed by it) that hosts a loaded skin, finds its controls by name, turns the user's actions
// into notifications (a type text and the sender's name) and also moves by the skin's own title bar
// (the label "title", or a container "TitleBar" when the skin has one). No window logic lives here.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>


namespace vid {

// A user action as the window's handler sees it. Types: "click" from a button, "textchanged" when
// the user edits a line edit (not when the program sets its text), "itemselect" when the user
// picks a combo item.
struct Notification {
  QString type;
  QString sender;
};

class SkinWindow;

// The drop shadow's settings. The window manager draws the shadow of a framed window, so the host
// keeps them without drawing a band of its own.
class SkinShadow {
 public:
  SkinShadow() = default;
  SkinShadow(const SkinShadow&) = delete;
  SkinShadow& operator=(const SkinShadow&) = delete;
  ~SkinShadow();

  void ShowShadow(bool on);
  // Attaches the shadow to its window; false for a null window.
  bool Create(SkinWindow* host);
  void SetSize(int size);

  bool IsShown() const { return shown_; }
  int Size() const { return size_; }

 private:
  QPointer<SkinWindow> host_;
  bool shown_ = false;
  int size_ = 0;
};

class SkinWindow : public QWidget {
  Q_OBJECT

 public:
  // Takes the skin's root widget.
  explicit SkinWindow(std::unique_ptr<QWidget> skin, QWidget* parent = nullptr);
  ~SkinWindow() override;

  // The skin's control of that name, or null.
  QWidget* FindControl(const QString& name) const;
  template <class T>
  T* FindControlAs(const QString& name) const {
    return qobject_cast<T*>(FindControl(name));
  }
  QWidget* Skin() const { return skin_; }

  void Minimize();
  // Sizes the window to the skin's size, shrunk to what a screen's free area (in device-independent
  // pixels) holds with a frame around it, never below the layout's minimum: a small or scaled
  // screen shows the whole window.
  void FitToScreen(const QRect& available);

  // Called by SkinShadow.
  void SetShadow(SkinShadow* shadow);
  const SkinShadow* Shadow() const { return shadow_; }

 protected:
  // Every notification, on the window's thread, while the action happens.
  virtual void Notify(const Notification& notification) = 0;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ConnectNotifications();
  void Send(const QString& type, const QObject* sender);

  QWidget* skin_ = nullptr;
  SkinShadow* shadow_ = nullptr;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace vid
