#include "ui/main_wnd.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include "app/language_table.h"
#include "ui/assist_menu.h"
#include "ui/skin_resources.h"
#include "ui/window_texts.h"
#include "ui_MainWnd.h"

namespace nuvarin::ui {

namespace {
// The title is the product's name in every language.
const char kWindowTitle[] = "Nuvarin Data Recovery";
constexpr int kWidth = 800;
constexpr int kHeight = 500;
}  // namespace

CMainWnd::CMainWnd(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::MainWnd>()) {
  LoadSkin();
  ui_->setupUi(this);
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowIcon(QIcon(QStringLiteral(":/skin/nuvarin.png")));
  resize(kWidth, kHeight);

  // The assist menu opens below its button; Exit closes the window, which
  // ends the program the ordinary way.
  assistMenu_ = new CAssistMenu(this);
  ui_->BtnAssist->setIcon(QIcon(QStringLiteral(":/skin/menu.png")));
  ui_->ToolBar2Logo->setPixmap(QIcon(QStringLiteral(":/skin/nuvarin.png")).pixmap(40, 40));
  connect(ui_->BtnAssist, &QToolButton::clicked, this,
          [this] { assistMenu_->PopupBelow(ui_->BtnAssist); });
  connect(assistMenu_, &CAssistMenu::exitRequested, this, &QWidget::close);
  ui_->TabPage->setCurrentIndex(kStartPage);
  Retranslate();
  // Queued, as the language change reaches the window after the menu closed.
  connect(&app::LanguageTable::Instance(), &app::LanguageTable::languageChanged, this,
          &CMainWnd::Retranslate, Qt::QueuedConnection);
}

CMainWnd::~CMainWnd() = default;

void CMainWnd::CentreOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void CMainWnd::BringForward() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void CMainWnd::LoadImages(const QStringList& paths) {
  // The disk page takes the images once it exists.
  (void)paths;
}

void CMainWnd::Retranslate() {
  auto& table = app::LanguageTable::Instance();
  ApplySection(this, table.Section(QStringLiteral("MainWnd")));
  const QString product = table.Message(QStringLiteral("MSG1209"));
  if (!product.isEmpty()) {
    ui_->LblProductName->setText(product);
    ui_->LblProductName->setAccessibleName(PlainText(product));
  }
}

}  // namespace nuvarin::ui
