// The program's one message box for questions and notices, in five kinds.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class MessageBox;
}

namespace nuvarin::ui {

class CMessageBox : public QDialog {
  Q_OBJECT

 public:
  // Kinds: the title (MSG0401..MSG0405), icon and buttons of the box.
  enum Kind { kError = 0, kConfirm = 1, kInformation = 2, kWarning = 3, kQuestion = 4 };
  // Results: OK (also Escape); Cancel, No or the window's close button.
  enum Result { kOk = 1, kCancel = 2 };

  // Shows `message` modally over `parent` (centred on it; on the screen when
  // there is none) and returns kOk or kCancel. Callers use 400 x 160. An
  // unknown kind shows an error box.
  static int Show(int kind, QWidget* parent, const QString& message, int width = 400,
                  int height = 160);

  CMessageBox(int kind, QWidget* parent, const QString& message);
  ~CMessageBox() override;

  Kind BoxKind() const { return kind_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 public slots:
  // The window's close button and every other way of rejecting: result 2.
  void reject() override;

 private:
  Kind kind_;
  std::unique_ptr<Ui::MessageBox> ui_;
};

}  // namespace nuvarin::ui
