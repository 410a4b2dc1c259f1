#include "ui/result_view.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "language/message_format.h"
#include "preview/media_player.h"
#include "ui/result_preview.h"
#include "ui/thumbnail_view.h"
#include "ui_ResultPage.h"

namespace nuvarin::ui {
namespace {

void Mark(QLineEdit* edit, bool bad) {
  edit->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #c62828; }") : QString());
}

}  // namespace

CResultView::CResultView(QWidget* page, ResultSet& results, MessageLookup messages, QObject* parent,
                         preview::MediaPlayers* players)
    : QObject(parent), form_(std::make_unique<Ui::ResultPage>()), results_(results), messages_(std::move(messages)) {
  treeModel_ = new TypeTreeModel(results_, this);
  listModel_ = new FileListModel(results_, this);
  treeModel_->SetMessages(messages_);
  listModel_->SetMessages(messages_);

  form_->setupUi(page);
  splitter_ = form_->ResultSplitter;
  views_ = form_->ResultViews;
  tree_ = form_->TypeTree;
  folderTree_ = form_->FolderTree;
  headerBox_ = form_->ChkAllListSel;
  nameFilter_ = form_->FilterName;
  deletedOnly_ = form_->FilterDeletedOnly;
  minSize_ = form_->FilterMinSize;
  maxSize_ = form_->FilterMaxSize;
  fromDate_ = form_->FilterFromDate;
  toDate_ = form_->FilterToDate;
  detailsButton_ = form_->ViewDetails;
  thumbnailsButton_ = form_->ViewThumbnails;
  listStack_ = form_->FileViews;
  list_ = form_->FileList;
  previewSplitter_ = form_->PreviewSplitter;
  previewArea_ = form_->PreviewArea;

  tree_->setModel(treeModel_);
  folderModel_ = new FolderTreeModel(this);
  folderModel_->SetResults(&results_);
  folderTree_->setModel(folderModel_);
  detailsButton_->setChecked(true);
  list_->setModel(listModel_);
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(false);
  // Widths that show every column at the window's first size (1240 pixels
  // on a 1280 x 800 screen) with the type pane beside them.
  list_->header()->resizeSection(0, 200);
  list_->header()->resizeSection(static_cast<int>(Column::kSize), 80);
  list_->header()->resizeSection(static_cast<int>(Column::kPath), 130);
  list_->header()->resizeSection(static_cast<int>(Column::kType), 60);
  list_->header()->resizeSection(static_cast<int>(Column::kCondition), 110);
  // The date columns show the whole time ("2024-12-31 23:59:59").
  const int dateWidth = list_->fontMetrics().horizontalAdvance(QStringLiteral("2000-12-31 23:59:59")) + 24;
  list_->header()->resizeSection(static_cast<int>(Column::kModified), dateWidth);
  list_->header()->resizeSection(static_cast<int>(Column::kCreated), dateWidth);
  thumbs_ = new CThumbnailView(results_, listModel_, listStack_);
  thumbs_->setObjectName(QStringLiteral("FileThumbnails"));
  // One selection for both views: the current row, the preview and the
  // checks follow whichever view the user works in.
  QItemSelectionModel* unused = thumbs_->selectionModel();
  thumbs_->setSelectionModel(list_->selectionModel());
  delete unused;
  listStack_->addWidget(thumbs_);
  connect(detailsButton_, &QToolButton::clicked, this, [this] { ShowThumbnails(false); });
  connect(thumbnailsButton_, &QToolButton::clicked, this, [this] { ShowThumbnails(true); });
  // Double-click or Enter on a thumbnail opens the preview window too.
  connect(thumbs_, &QListView::activated, list_, &QTreeView::activated);

  preview_ = new CResultPreview(previewArea_, results_, messages_,
                                players ? *players : preview::ProgramPlayers(), this);
  previewSplitter_->setStretchFactor(0, 3);
  previewSplitter_->setStretchFactor(1, 2);
  previewSplitter_->setSizes({330, 260});
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 4);
  splitter_->setSizes({200, 580});
  // A type pane the user sized keeps its width when the window changes size:
  // the list takes the difference.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    paneSizedByUser_ = true;
    splitter_->setStretchFactor(0, 0);
  });
  splitter_->installEventFilter(this);

  connect(form_->TypeTree, &CFileTreeUI::nodeSelected, this, [this](const QModelIndex& index) {
    const uint32_t node = treeModel_->NodeAt(index);
    if (node != kNoNode) SelectNode(node);
  });
  connect(form_->FolderTree, &CFileTreeUI::nodeSelected, this, [this](const QModelIndex& index) { SelectFolder(index); });
  // Back on a tab, the list shows that tab's selection again: the other tab
  // may have listed its own rows meanwhile.
  connect(views_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab == 0) {
      SelectNode(treeModel_->NodeAt(tree_->currentIndex()));
    } else {
      SelectFolder(folderTree_->currentIndex());
    }
  });
  connect(folderModel_, &FolderTreeModel::checksChanged, this, [this] {
    listModel_->RefreshChecks();
    treeModel_->RefreshChecks();
    SyncHeaderBox();
    emit checksChanged();
  });
  connect(treeModel_, &TypeTreeModel::checksChanged, this, [this] {
    folderModel_->RefreshChecks();
    listModel_->RefreshChecks();
    SyncHeaderBox();
    emit checksChanged();
  });
  connect(listModel_, &FileListModel::checksChanged, this, [this] {
    treeModel_->RefreshChecks();
    folderModel_->RefreshChecks();
    SyncHeaderBox();
    emit checksChanged();
  });
  // The state change, not the click: toggled by the keyboard or through the
  // accessibility bus (which clicks nothing) it acts as by the mouse.
  connect(headerBox_, &QCheckBox::stateChanged, this, [this] {
    if (syncing_) return;
    // Whichever way the box went: unless every row shown is checked, all
    // of them become checked (a half-checked box checks everything shown);
    // otherwise all become unchecked.
    results_.CheckListed(results_.ListedState() != CheckState::kChecked);
    RefreshAll();
    emit checksChanged();
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
    results_.SortBy(static_cast<Column>(section));
    listModel_->Relist();
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setSortIndicator(section, results_.SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  // A new listing has no current row until one is chosen: the panel lets go
  // of a finding that may not be listed any more.
  connect(listModel_, &QAbstractItemModel::modelReset, this, [this] { preview_->Show(kNoRow); });
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) {
            const Row row = listModel_->RowAt(index);
            preview_->Show(row);
            emit findingSelected(row);
          });
  // The filter applies as the user types, after a short pause.
  auto* delay = new QTimer(this);
  delay->setSingleShot(true);
  delay->setInterval(200);
  connect(delay, &QTimer::timeout, this, [this] { ApplyFilter(); });
  for (QLineEdit* e : {nameFilter_, minSize_, maxSize_, fromDate_, toDate_})
    connect(e, &QLineEdit::textChanged, delay, qOverload<>(&QTimer::start));
  connect(deletedOnly_, &QCheckBox::toggled, this, [this] { ApplyFilter(); });
}

// The workers end with their owners (the panel, the thumbnail view), which
// wait for them.
CResultView::~CResultView() = default;

void CResultView::StopWorkers() {
  preview_->StopAndWait();
  thumbs_->StopAndWait();
}

bool CResultView::ThumbnailsShown() const { return listStack_->currentWidget() == thumbs_; }

void CResultView::ShowThumbnails(bool on) {
  (on ? thumbnailsButton_ : detailsButton_)->setChecked(true);
  QAbstractItemView* view = on ? static_cast<QAbstractItemView*>(thumbs_) : list_;
  const bool focused = listStack_->currentWidget()->hasFocus();
  listStack_->setCurrentWidget(view);
  if (view->currentIndex().isValid()) view->scrollTo(view->currentIndex());
  if (focused) view->setFocus();
}

QList<int> CResultView::PaneSizes() const {
  // Only a divider the user placed is kept: otherwise the type pane keeps
  // fitting its names.
  if (!paneSizedByUser_) return {};
  if (!pendingPanes_.isEmpty()) return pendingPanes_;
  QList<int> sizes = splitter_->sizes();
  if (sizes.size() == 3 && previewArea_->isHidden()) sizes.removeLast();
  return sizes;
}

QList<int> CResultView::ColumnWidths() const {
  QList<int> widths;
  for (int c = 0; c < static_cast<int>(Column::kCount); ++c) widths << list_->header()->sectionSize(c);
  return widths;
}

void CResultView::RestoreLayout(const QList<int>& panes, const QList<int>& columns) {
  if (panes.size() >= 2 && panes.size() <= 3 && panes[0] > 0 && panes[1] > 0) {
    // Put in place once the page has its width (a splitter spreads sizes
    // given before over the width it gets).
    pendingPanes_ = panes;
    paneSizedByUser_ = true;
    if (splitter_->width() > 0) ApplyPendingPanes();
  }
  if (columns.size() == static_cast<int>(Column::kCount)) {
    for (int c = 0; c < columns.size(); ++c)
      if (columns[c] >= 16) list_->header()->resizeSection(c, columns[c]);
  }
}

void CResultView::ApplyPendingPanes() {
  if (pendingPanes_.isEmpty() || splitter_->width() <= 0) return;
  QList<int> sizes = splitter_->sizes();
  for (int i = 0; i < pendingPanes_.size() && i < sizes.size(); ++i) sizes[i] = pendingPanes_[i];
  pendingPanes_.clear();
  splitter_->setStretchFactor(0, 0);
  splitter_->setSizes(sizes);
}

void CResultView::RefreshAll() {
  treeModel_->RefreshChecks();
  folderModel_->RefreshChecks();
  listModel_->RefreshChecks();
  SyncHeaderBox();
}

void CResultView::SyncHeaderBox() {
  syncing_ = true;
  headerBox_->setTristate(true);
  headerBox_->setCheckState(ToQt(results_.ListedState()));
  syncing_ = false;
}

bool CResultView::ApplyFilter() {
  // The same rules and the same reading of sizes and dates as the command
  // line's recover options; a field that cannot be read is marked.
  FilterOptionTexts texts;
  texts.nameContains = nameFilter_->text().toStdString();
  texts.minSize = minSize_->text().toStdString();
  texts.maxSize = maxSize_->text().toStdString();
  texts.since = fromDate_->text().toStdString();
  texts.until = toDate_->text().toStdString();
  texts.deletedOnly = deletedOnly_->isChecked();
  FindingFilter filter;
  const std::vector<FilterFault> faults = ReadFilter(texts, filter);
  auto faulty = [&faults](std::initializer_list<FilterFault> any) {
    return std::any_of(faults.begin(), faults.end(),
                       [any](FilterFault f) { return std::find(any.begin(), any.end(), f) != any.end(); });
  };
  Mark(minSize_, faulty({FilterFault::kMinSize, FilterFault::kSizeOrder}));
  Mark(maxSize_, faulty({FilterFault::kMaxSize, FilterFault::kSizeOrder}));
  Mark(fromDate_, faulty({FilterFault::kSince, FilterFault::kDateOrder}));
  Mark(toDate_, faulty({FilterFault::kUntil, FilterFault::kDateOrder}));
  results_.SetFilter(filter);
  listModel_->Relist();
  SyncHeaderBox();
  return faults.empty();
}

void CResultView::SelectFolder(const QModelIndex& index) {
  if (!index.isValid()) return;
  results_.ListRows(results_.RowsOf(folderModel_->Files(index)));
  listModel_->Relist();
  SyncHeaderBox();
  if (listModel_->rowCount() > 0) list_->setCurrentIndex(listModel_->index(0, 0));
}

void CResultView::ShowResults(const std::vector<std::pair<JobTarget*, QString>>& volumes) {
  thumbs_->Reset();
  folderModel_->SetTargets(volumes);
  treeModel_->Rebuild();
  tree_->expandAll();
  FitTypePane();
  listModel_->Relist();
  const uint32_t first = results_.FirstNode();
  if (first != kNoNode) {
    tree_->setCurrentIndex(treeModel_->NodeIndex(first));
    SelectNode(first);
  }
  SyncHeaderBox();
}

// Widens the type pane so that the longest type name reads whole ("PNG Graphics
// Files (12)"), taking the room from the file list and never more than a third
// of the page. Once the user moved the divider, the pane keeps their width.
void CResultView::FitTypePane() {
  if (paneSizedByUser_ || splitter_->width() <= 0) return;
  QList<int> sizes = splitter_->sizes();
  if (sizes.size() < 2) return;
  // The tab frame, the tree's frame and its scroll bar around the names.
  const int chrome = std::max(0, views_->width() - tree_->viewport()->width());
  const int names = static_cast<const QAbstractItemView*>(tree_)->sizeHintForColumn(0);  // with the indentation
  const int want = std::min(names + chrome + 4, splitter_->width() / 3);
  if (want <= sizes[0]) return;
  sizes[1] -= want - sizes[0];
  sizes[0] = want;
  splitter_->setSizes(sizes);
}

bool CResultView::eventFilter(QObject* watched, QEvent* event) {
  // The splitter spreads a new width by its stretch factors first; the fit
  // follows once that is done.
  if (watched == splitter_ && event->type() == QEvent::Resize) {
    QMetaObject::invokeMethod(this, &CResultView::ApplyPendingPanes, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &CResultView::FitTypePane, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void CResultView::SelectNode(uint32_t node) {
  if (node == kNoNode || node == results_.ListedNode()) return;
  results_.ListNode(node);
  listModel_->Relist();
  SyncHeaderBox();
  if (listModel_->rowCount() > 0) list_->setCurrentIndex(listModel_->index(0, 0));
}

void CResultView::Retranslate() {
  auto text = [this](const char* key) { return messages_ ? messages_(key) : QString(); };
  views_->setTabText(0, text("TabTypes"));
  views_->setTabText(1, text("TabFolders"));
  views_->setTabToolTip(1, text("TabFoldersTip"));
  for (QLineEdit* e : {minSize_, maxSize_}) e->setToolTip(text("FilterSizeTip"));
  for (QLineEdit* e : {fromDate_, toDate_}) e->setToolTip(text("FilterDateTip"));
  for (QLineEdit* e : {nameFilter_, minSize_, maxSize_, fromDate_, toDate_}) {
    const QString placeholder = e->placeholderText();
    // Wide enough for the hint it shows while empty (and a few characters).
    const int hint = e->fontMetrics().horizontalAdvance(placeholder + QStringLiteral("MM")) + 16;
    e->setMinimumWidth(e == nameFilter_ ? std::max(hint, 110) : hint);
    for (auto* clear : e->findChildren<QToolButton*>())
      clear->setAccessibleName(app::FormatMessage(text("FilterClear"), {placeholder}));
  }
  treeModel_->SetMessages(messages_);
  listModel_->SetMessages(messages_);
  preview_->Retranslate();
  FitTypePane();  // the names of another language may be longer
}

}  // namespace nuvarin::ui
