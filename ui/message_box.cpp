/*
 * Builds the program's modal message box from the MessageBox form and the language table. The kind
 * picks the title from the table's messages, a themed icon with a style icon as fallback, and
 * whether the second button shows. Show sizes the box to at least the asked size and to the height
 * its wrapped text needs, then runs it modally. Keys and rejection all end in kOk or kCancel.
 */
#include "ui/message_box.h"

#include <QIcon>
#include <QLayout>

#include <algorithm>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>

#include "language/language_table.h"
#include "ui/window_texts.h"
#include "ui_MessageBox.h"

namespace nuvarin::ui {

namespace {

struct KindLook {
  const char* titleKey;
  const char* iconName;  // freedesktop icon name
  QStyle::StandardPixmap fallback;
  bool twoButtons;
};

// kLooks is indexed by the Kind value, so its rows must stay in enum order kError..kQuestion. The
// constructor passes only a kind already mapped through KindOf, which keeps the index in range.
const KindLook& LookOf(CMessageBox::Kind kind) {
  static const KindLook kLooks[] = {
      {"MSG0401", "dialog-error", QStyle::SP_MessageBoxCritical, false},
      {"MSG0402", "dialog-question", QStyle::SP_MessageBoxQuestion, true},
      {"MSG0403", "dialog-information", QStyle::SP_MessageBoxInformation, false},
      {"MSG0405", "dialog-warning", QStyle::SP_MessageBoxWarning, false},
      {"MSG0404", "dialog-question", QStyle::SP_MessageBoxQuestion, true},
  };
  return kLooks[kind];
}

// Any value outside kError..kQuestion, for example 7 or -1, shows an error box instead of indexing
// past the table.
CMessageBox::Kind KindOf(int kind) {
  return kind >= CMessageBox::kError && kind <= CMessageBox::kQuestion
             ? static_cast<CMessageBox::Kind>(kind)
             : CMessageBox::kError;
}

}  // namespace

CMessageBox::CMessageBox(int kind, QWidget* parent, const QString& message)
    : QDialog(parent), kind_(KindOf(kind)), ui_(std::make_unique<Ui::MessageBox>()) {
  ui_->setupUi(this);
  auto& table = app::LanguageTable::Instance();
  app::TextMap& texts = table.Section(QStringLiteral("MessageBox"));
  ApplySection(this, texts);
  const KindLook& look = LookOf(kind_);

  const QString title = table.Message(QString::fromLatin1(look.titleKey));
  setWindowTitle(title);
  ui_->message->setText(message);

  const QIcon icon = QIcon::fromTheme(QString::fromLatin1(look.iconName),
                                      style()->standardIcon(look.fallback, nullptr, this));
  ui_->icon->setPixmap(icon.pixmap(48, 48));
  ui_->icon->setAccessibleName(title);

  // Only the kConfirm and kQuestion rows set twoButtons; every other kind shows OK alone.
  ui_->cancelbtn->setVisible(look.twoButtons);
  if (kind_ == kQuestion) {
    // A question is answered OK or No.
    const QString no = app::LanguageTable::Text(texts, QStringLiteral("nobtn"));
    ui_->cancelbtn->setText(no);
  }
  connect(ui_->okbtn, &QPushButton::clicked, this, [this] { done(kOk); });
  connect(ui_->cancelbtn, &QPushButton::clicked, this, [this] { done(kCancel); });
}

CMessageBox::~CMessageBox() = default;

// The given size is a minimum, not a fixed size. For example, width 400 with a layout needing 210
// pixels at that width gives a 400 x 210 box, while a short message keeps 400 x 160.
int CMessageBox::Show(int kind, QWidget* parent, const QString& message, int width, int height) {
  CMessageBox box(kind, parent, message);
  width = std::max(width, box.minimumWidth());
  // A long message makes the box taller rather than being cut.
  const int needed = box.layout()->hasHeightForWidth() ? box.layout()->totalHeightForWidth(width)
                                                        : box.sizeHint().height();
  box.resize(width, std::max({height, box.minimumHeight(), needed}));
  return box.exec();
}

void CMessageBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Escape answers kOk, not kCancel. Enter and Return are swallowed, so neither button is
      // pressed by them.
      done(kOk);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter answers nothing: a question is never confirmed by a stray key.
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CMessageBox::reject() { done(kCancel); }

}  // namespace nuvarin::ui
