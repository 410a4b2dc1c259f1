#include "ui/main_wnd.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <optional>

#include "language/language_table.h"
#include "language/message_format.h"
#include "disks/area_resolver.h"
#include "disks/image_checks.h"
#include "jobs/scan_job.h"
#include "platform/paths.h"
#include "storage/scan_log_index.h"
#include "storage/sector_device.h"
#include "storage/text_helpers.h"
#include "ui/assist_menu.h"
#include "ui/button_ex_ui.h"
#include "ui/main_jobs.h"
#include "ui/message_box.h"
#include "ui/preview_wnd.h"
#include "ui/result_preview.h"
#include "ui/result_view.h"
#include "ui/skin_resources.h"
#include "ui/type_page.h"
#include "ui/window_layout.h"
#include "ui/window_texts.h"
#include "ui_MainWnd.h"
#include "ui_StartPage.h"

namespace nuvarin::ui {

namespace {
// The title is the product's name in every language.
const char kWindowTitle[] = "Nuvarin Data Recovery";

struct ModeButton {
  const char* name;  // of its button in StartPage.ui
  const char* help;  // hover help
  // The kind of scan the button chooses; none for the image mode, which
  // keeps the one chosen before.
  std::optional<bool> professional;
  bool imageMode;
  CMainWnd::Mode mode;  // the scan mode it arms (image mode: unchanged)
};
constexpr ModeButton kModes[] = {
    {"BtnDeletedRecovery", "MSG0101", false, false, CMainWnd::Mode::kDeleted},
    {"BtnFormattedRecovery", "MSG0102", true, false, CMainWnd::Mode::kFormatted},
    {"BtnDeepRecovery", "MSG0103", true, false, CMainWnd::Mode::kDeep},
    {"BtnCreateImageMode", "MSG0104", std::nullopt, true, CMainWnd::Mode::kDeep},
};
// The name of a scan mode on the disk page: the text of the button that arms it.
const char* ModeButtonName(CMainWnd::Mode mode) {
  switch (mode) {
    case CMainWnd::Mode::kDeleted: return "BtnDeletedRecovery";
    case CMainWnd::Mode::kFormatted: return "BtnFormattedRecovery";
    case CMainWnd::Mode::kDeep: return "BtnDeepRecovery";
  }
  return "BtnDeepRecovery";
}
QString Q(const std::string& s) { return QString::fromStdString(s); }

int SystemImageCheck(const ScanTarget& source, uint64_t bytes, const std::string& path) {
  return static_cast<int>(CheckImageDestination(source, bytes, path));
}
}  // namespace

CMainWnd::CMainWnd(QWidget* parent) : CMainWnd(MainWndDeps{}, parent) {}

CMainWnd::CMainWnd(MainWndDeps deps, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::MainWnd>()),
      start_(std::make_unique<Ui::StartPage>()),
      deps_(std::move(deps)),
      jobs_(deps_.jobs ? deps_.jobs : &DefaultJobs()),
      dialogs_(deps_.dialogs ? deps_.dialogs : &DefaultDialogs()) {
  if (!deps_.imageCheck) deps_.imageCheck = &SystemImageCheck;
  if (!deps_.diskPermission) deps_.diskPermission = &EnsureDisksReadable;
  EnsureIconTheme();
  LoadSkin();
  ui_->setupUi(this);
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowIcon(QIcon(QStringLiteral(":/skin/nuvarin.png")));

  // The assist menu opens below its button; Exit closes the window, which
  // ends the program the ordinary way.
  assistMenu_ = new CAssistMenu(this);
  ui_->BtnAssist->setIcon(QIcon(QStringLiteral(":/skin/menu.png")));
  ui_->ToolBar2Logo->setPixmap(QIcon(QStringLiteral(":/skin/nuvarin.png")).pixmap(40, 40));
  connect(ui_->BtnAssist, &QToolButton::clicked, this, [this] { assistMenu_->PopupBelow(ui_->BtnAssist); });
  connect(assistMenu_, &CAssistMenu::exitRequested, this, &QWidget::close);

  for (QToolButton* tab : {ui_->TabScan, ui_->TabFileType, ui_->TabRecover}) {
    tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A step tab is as wide as its text in every language, never cut short.
    tab->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  }
  ui_->TabFileType->setIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
  ui_->TabRecover->setIcon(QIcon::fromTheme(QStringLiteral("document-save")));

  registry_.Start();
  results_.SetPathSource([](const FindingView& f) {
    std::string path;
    if (f.target && f.target->engine) f.target->engine->GetItemPath(&f.item, path);
    return path;
  });
  // The pages look up message keys ("MSG0201") in "Messages" and their other
  // texts (column headers, tab names, hints) in the window's section.
  auto messages = [](const char* key) {
    auto& table = app::LanguageTable::Instance();
    const QString k = QString::fromLatin1(key);
    return k.startsWith(QLatin1String("MSG")) ? table.Message(k)
                                              : app::LanguageTable::Text(table.Section(QStringLiteral("MainWnd")), k);
  };
  BuildStartPage();
  diskPage_ = new CDiskPage(ui_->PageDisk, messages, deps_.disks, this);
  typePage_ = new CTypePage(ui_->PageFileType, registry_, messages, this);
  resultView_ = new CResultView(ui_->PageResult, results_, messages, this, deps_.players);
  results_.Reset(&session_.Findings(), registry_);

  connect(ui_->BtnScan, &QPushButton::clicked, this, &CMainWnd::ScanSelected);
  connect(ui_->BtnRecover, &QPushButton::clicked, this, &CMainWnd::RecoverChecked);
  connect(ui_->BtnPrev, &QPushButton::clicked, this, &CMainWnd::GoBack);
  connect(diskPage_->LoadImageButton(), &QPushButton::clicked, this, &CMainWnd::LoadImage);
  connect(diskPage_->CreateImageButton(), &QPushButton::clicked, this, &CMainWnd::CreateImage);
  connect(diskPage_, &CDiskPage::scanRequested, this, &CMainWnd::ScanSelected);
  connect(diskPage_, &CDiskPage::entriesRemoving, this, &CMainWnd::OnEntriesRemoved);
  connect(ui_->TabScan, &QToolButton::clicked, this, [this] { ShowPage(kDiskPage); });
  connect(ui_->TabFileType, &QToolButton::clicked, this, [this] { ShowPage(kFileTypePage); });
  connect(ui_->TabRecover, &QToolButton::clicked, this, [this] { ShowPage(kResultPage); });
  connect(resultView_, &CResultView::checksChanged, this, &CMainWnd::UpdateSelectionInfo);
  connect(resultView_->List(), &QTreeView::activated, this, [this](const QModelIndex& index) { OpenPreview(index.row()); });
  connect(typePage_, &CTypePage::groupChanged, this, [this] { SyncStartBoxes(); });

  // The size the user left the window at, or one that shows every column of
  // the result list; the result page's divider and columns as they were.
  const WindowLayout layout = WindowLayout::Load();
  QScreen* screen = QGuiApplication::primaryScreen();
  resize(layout.SizeFor(screen ? screen->availableGeometry() : QRect()));
  opensMaximized_ = layout.maximized;
  resultView_->RestoreLayout(layout.splitter, layout.columns);

  diskPage_->Build();
  if (deps_.watchDevices) diskPage_->StartMonitor();
  ShowPage(kStartPage);
  UpdateSelectionInfo();
  Retranslate();
  // Queued, as the language change reaches the window after the menu closed.
  connect(&app::LanguageTable::Instance(), &app::LanguageTable::languageChanged, this, &CMainWnd::Retranslate,
          Qt::QueuedConnection);
}

// The preview panel's worker uses an engine of a disk entry: it ends first.
CMainWnd::~CMainWnd() { resultView_->StopWorkers(); }

void CMainWnd::closeEvent(QCloseEvent* event) {
  SaveLayout();
  QWidget::closeEvent(event);
}

bool CMainWnd::SaveLayout() const {
  WindowLayout layout;
  layout.maximized = isMaximized();
  layout.size = layout.maximized ? normalGeometry().size() : size();
  layout.splitter = resultView_->PaneSizes();
  layout.columns = resultView_->ColumnWidths();
  return layout.Save();
}

QString CMainWnd::Message(const char* key) const {
  return app::LanguageTable::Instance().Message(QString::fromLatin1(key));
}

int CMainWnd::Ask(int kind, const char* key) { return dialogs_->Message(this, kind, Message(key)); }

int CMainWnd::CurrentPage() const { return ui_->TabPage->currentIndex(); }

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
  DiskEntry* last = nullptr;
  for (const QString& p : paths)
    if (!p.isEmpty()) last = diskPage_->AddImage(p.toStdString());
  if (last) diskPage_->SelectEntry(last);
}

void CMainWnd::BuildStartPage() {
  start_->setupUi(ui_->PageStart);
  for (const ModeButton& m : kModes) {
    auto* b = ui_->PageStart->findChild<CButtonExUI*>(QString::fromLatin1(m.name));
    const ModeButton mode = m;
    connect(b, &CButtonExUI::onHot, this, [this, mode] { start_->TxtMainInfo->setText(Message(mode.help)); });
    connect(b, &QPushButton::clicked, this, [this, mode] {
      if (!mode.imageMode) armedMode_ = mode.mode;
      StartMode(mode.professional.value_or(professional_), mode.imageMode);
    });
  }
  // The boxes in the order of the file-type page's groups.
  QCheckBox* const boxes[kTypeGroupCount] = {start_->ChkPhoto,  start_->ChkMusic,   start_->ChkVideo,
                                             start_->ChkOffice, start_->ChkArchive, start_->ChkOther};
  for (TypeGroup g : kAllTypeGroups) {
    QCheckBox* box = boxes[static_cast<int>(g)];
    box->setIcon(GroupIcon(g));
    groupBoxes_[static_cast<int>(g)] = box;
    // The state change, not the click: a box toggled by the keyboard or
    // through the accessibility bus (which clicks nothing) acts alike.
    connect(box, &QCheckBox::stateChanged, this, [this, box] { OnGroupBox(box); });
  }
  connect(start_->ChkRecoverAll, &QCheckBox::stateChanged, this, [this] { OnGroupBox(start_->ChkRecoverAll); });
  connect(start_->BtnStart, &QPushButton::clicked, this, [this] { StartMode(Mode::kDeep); });
  SyncStartBoxes();
}

// The group-box rule: a box switches its group of the registry; the parent
// box switches all six; Start is enabled while any group is chosen.
void CMainWnd::OnGroupBox(QCheckBox* box) {
  if (syncingStart_) return;
  if (box == start_->ChkRecoverAll) {
    // All or none, whichever way the box went: a half-checked box goes to
    // "all" by mouse and to "none" by a plain toggle, and both must mean
    // the same. Every group chosen before: none after; otherwise all.
    bool allBefore = true;
    for (TypeGroup g : kAllTypeGroups) allBefore = allBefore && GroupChosen(g);
    for (TypeGroup g : kAllTypeGroups) registry_.SetGroup(g, !allBefore);
  } else {
    for (TypeGroup g : kAllTypeGroups)
      if (groupBoxes_[static_cast<int>(g)] == box) registry_.SetGroup(g, box->isChecked());
  }
  typePage_->Sync();
  SyncStartBoxes();
}

bool CMainWnd::GroupChosen(TypeGroup group) const {
  for (const FileTypeOption* o : registry_.Table().GroupOptions(group))
    if (registry_.Holds(*o)) return true;
  return false;
}

void CMainWnd::SyncStartBoxes() {
  syncingStart_ = true;
  int checked = 0;
  for (TypeGroup g : kAllTypeGroups) {
    // A group is chosen while the registry holds any of its types.
    const bool any = GroupChosen(g);
    groupBoxes_[static_cast<int>(g)]->setChecked(any);
    checked += any ? 1 : 0;
  }
  start_->ChkRecoverAll->setCheckState(checked == 0 ? Qt::Unchecked
                                                   : (checked == static_cast<int>(kTypeGroupCount) ? Qt::Checked
                                                                                                   : Qt::PartiallyChecked));
  syncingStart_ = false;
  start_->BtnStart->setEnabled(checked > 0);
}

void CMainWnd::StartMode(Mode mode) {
  armedMode_ = mode;
  StartMode(mode != Mode::kDeleted, false);
}

void CMainWnd::StartMode(bool professional, bool imageMode) {
  createImageMode_ = imageMode;
  professional_ = professional;
  // A caller that names only the flag: the deleted-file scan, or the deep
  // scan unless the formatted one was armed.
  if (!imageMode && !professional) armedMode_ = Mode::kDeleted;
  if (!imageMode && professional && armedMode_ == Mode::kDeleted) armedMode_ = Mode::kDeep;
  diskPage_->PrepareForMode(imageMode);
  ShowPage(kDiskPage);
}

void CMainWnd::ShowPage(int page) {
  Ui::MainWnd& u = *ui_;
  const bool image = createImageMode_;
  if (page == kStartPage) {
    u.ToolBar2->hide();
    u.ToolBar3->hide();
    // Hidden first: both bars at once would widen the window for a moment.
    u.SubBar2->hide();
    u.SubBar1->show();
  } else if (page == kDiskPage) {
    u.ToolBar2->show();
    u.ToolBar3->show();
    u.ToolBtn->show();
    u.SubBar1->hide();
    u.SubBar2->show();
    u.Txt1->show();
    u.Txt2->show();
    u.BtnScan->setVisible(!image);
    u.BtnRecover->hide();
    u.TabRecover->setVisible(!image);
    u.TabFileType->setVisible(!image);
    u.SelectedFileInfo->hide();
    u.TabScan->setChecked(true);
    u.Txt1->setStyleSheet(QStringLiteral("color: #0089BE; font-weight: bold;"));
  } else if (page == kFileTypePage) {
    u.BtnScan->show();
    u.BtnRecover->hide();
    u.SelectedFileInfo->hide();
    u.TabFileType->setChecked(true);
    u.Txt1->setStyleSheet(QStringLiteral("color: #E47100; font-weight: bold;"));
    typePage_->Sync();
  } else if (page == kResultPage) {
    u.BtnScan->hide();
    u.BtnRecover->show();
    u.SelectedFileInfo->show();
    u.TabRecover->setChecked(true);
    u.Txt1->setStyleSheet(QStringLiteral("color: #316D1E; font-weight: bold;"));
  } else {
    return;
  }
  u.TabPage->setCurrentIndex(page);
  u.BtnPrev->setVisible(page != kStartPage);
  ApplyPageTexts();
}

QString CMainWnd::MainText(const char* key) const {
  return app::LanguageTable::Text(app::LanguageTable::Instance().Section(QStringLiteral("MainWnd")),
                                  QString::fromLatin1(key));
}

void CMainWnd::ApplyPageTexts() {
  Ui::MainWnd& u = *ui_;
  const int page = CurrentPage();
  // Beside Scan: the mode the scan runs in, named as its button is.
  const bool scanPage = (page == kDiskPage || page == kFileTypePage) && !createImageMode_;
  u.LblScanMode->setVisible(scanPage);
  if (scanPage)
    u.LblScanMode->setText(app::FormatMessage(MainText("LblScanMode"), {MainText(ModeButtonName(armedMode_))}));
  if (page == kDiskPage) {
    const bool image = createImageMode_;
    u.TabScan->setText(Message(image ? "MSG0211" : "MSG0503"));
    u.TabScan->setIcon(QIcon::fromTheme(QString::fromLatin1(image ? "media-optical" : "drive-harddisk")));
    u.Txt1->setText(Message(image ? "MSG0212" : "MSG0501"));
    u.Txt2->setText(Message(image ? "MSG0213" : "MSG0502"));
  } else if (page == kFileTypePage) {
    u.Txt1->setText(Message("MSG0601"));
    u.Txt2->setText(Message("MSG0602"));
  } else if (page == kResultPage) {
    u.Txt1->setText(Message("MSG0801"));
    u.Txt2->setTextFormat(Qt::RichText);
    const qulonglong found = session_.Findings().size();
    // One file is no "files": the language file words that case apart.
    const QString foundFormat = found == 1 && !MainText("FoundOne").isEmpty() ? MainText("FoundOne") : Message("MSG0802");
    QString banner = app::FormatMessage(foundFormat.toHtmlEscaped(),
                                        {QStringLiteral("<b style=\"color:#316D1E\">%1</b>").arg(found)});
    // A FAT whose copies disagree: how many clusters, and which copy was used.
    if (fatCopies_.disagreeingClusters != 0) {
      QStringList used;
      for (uint32_t k = 0; k < 32; ++k)
        if (fatCopies_.usedMask & (1u << k)) used << QString::number(k + 1);
      if (used.isEmpty()) used << QStringLiteral("1");
      banner += QStringLiteral("<br>") +
                app::FormatMessage(Message("MSG0806"),
                                   {QString::number(static_cast<qulonglong>(fatCopies_.disagreeingClusters)),
                                    used.join(QStringLiteral(", "))})
                    .toHtmlEscaped();
    }
    // A stopped scan lists what it found until then: the list may be partial.
    if (session_.ScanCancelled()) {
      banner += QStringLiteral("<br><span style=\"color:#C62828\">%1</span>")
                    .arg(app::FormatMessage(MainText("ScanStopped"), {QString::number(session_.StoppedAtPercent())})
                             .toHtmlEscaped());
    }
    u.Txt2->setText(banner);
  }
}

void CMainWnd::GoBack() {
  switch (CurrentPage()) {
    case kDiskPage:
      ShowPage(kStartPage);
      break;
    case kFileTypePage:
      ShowPage(kDiskPage);
      break;
    case kResultPage:
      // Back to where the last scan was started.
      ShowPage(scanFromTypePage_ ? kFileTypePage : kDiskPage);
      break;
    default:
      break;
  }
}

void CMainWnd::UpdateSelectionInfo() {
  if (results_.CheckedCount() == 0) {
    ui_->BtnRecover->setEnabled(false);
    ui_->SelectedFileInfo->setText(Message("MSG0803"));
  } else {
    ui_->BtnRecover->setEnabled(true);
    const uint64_t count = results_.CheckedCount();
    const QString format = count == 1 && !MainText("SelectedOne").isEmpty() ? MainText("SelectedOne") : Message("MSG0804");
    ui_->SelectedFileInfo->setText(app::FormatMessage(
        format, {Q(SizeText(static_cast<int64_t>(results_.CheckedBytes()))), QString::number(static_cast<qulonglong>(count))}));
  }
}

void CMainWnd::SetJobRunning(bool running) {
  scanRunning_ = running;
  diskPage_->SetJobRunning(running);
}

void CMainWnd::Retranslate() {
  auto& table = app::LanguageTable::Instance();
  ApplySection(this, table.Section(QStringLiteral("MainWnd")));
  const QString product = table.Message(QStringLiteral("MSG1209"));
  if (!product.isEmpty()) {
    ui_->LblProductName->setText(product);
  }
  if (start_->TxtMainInfo->text().isEmpty()) start_->TxtMainInfo->setText(table.Section(QStringLiteral("MainWnd"))[QStringLiteral("TxtMainInfo")]);
  typePage_->Retranslate();
  resultView_->Retranslate();
  diskPage_->Retranslate();
  ApplyPageTexts();
  UpdateSelectionInfo();
}

}  // namespace nuvarin::ui
