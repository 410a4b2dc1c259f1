// A button that tells when the mouse comes onto it and leaves it, for the
// hover help of the start page's mode buttons.
#pragma once

#include <QPushButton>

namespace nuvarin::ui {

class CButtonExUI : public QPushButton {
  Q_OBJECT
  // "hot" while the mouse is over the enabled button (style sheets can use
  // it: CButtonExUI[hot="true"]).
  Q_PROPERTY(bool hot READ IsHot NOTIFY hotChanged)

 public:
  explicit CButtonExUI(QWidget* parent = nullptr);

  bool IsHot() const { return hot_; }

 signals:
  void onHot();
  void offHot();
  void hotChanged(bool hot);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void SetHot(bool hot);

  bool hot_ = false;
};

}  // namespace nuvarin::ui
