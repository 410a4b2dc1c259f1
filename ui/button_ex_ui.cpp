#include "ui/button_ex_ui.h"

#include <QEvent>
#include <QStyle>

namespace nuvarin::ui {

CButtonExUI::CButtonExUI(QWidget* parent) : QPushButton(parent) {
  setAttribute(Qt::WA_Hover, true);
}

void CButtonExUI::SetHot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  // The style sheet reads the property when the widget is polished again.
  style()->unpolish(this);
  style()->polish(this);
  update();
  emit hotChanged(hot_);
  if (hot_) {
    emit onHot();
  } else {
    emit offHot();
  }
}

void CButtonExUI::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  if (isEnabled()) SetHot(true);
}

void CButtonExUI::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  if (isEnabled()) SetHot(false);
}

void CButtonExUI::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  // A button disabled under the mouse is no longer hot, without telling.
  if (event->type() == QEvent::EnabledChange && !isEnabled() && hot_) {
    hot_ = false;
    update();
    emit hotChanged(false);
  }
}

}  // namespace nuvarin::ui
