// The result page of the main window: the type tree on the left, the filter
// bar and the file list in the middle, the preview below the list.
// It works on the ResultSet the main window fills after each search.
#pragma once
#include <QObject>
#include <functional>
#include <memory>

#include "ui/result_folders.h"
#include "ui/result_models.h"
#include "ui/result_set.h"

class QCheckBox;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QTabWidget;
class QTreeView;
class QWidget;

namespace nuvarin::preview {
class MediaPlayers;
}
namespace Ui {
class ResultPage;
}

namespace nuvarin::ui {

class CResultPreview;
class CThumbnailView;

class CResultView : public QObject {
  Q_OBJECT
 public:
  // `players`: those the preview panel plays audio and video with (null: the
  // program's).
  CResultView(QWidget* page, ResultSet& results, MessageLookup messages, QObject* parent = nullptr,
              preview::MediaPlayers* players = nullptr);
  ~CResultView() override;

  // After a search: rebuild the trees, list the first type, select its
  // first row. `volumes`: the scanned targets for the folder view.
  void ShowResults(const std::vector<std::pair<JobTarget*, QString>>& volumes = {});
  // Lists the files of a folder of the folder view.
  void SelectFolder(const QModelIndex& index);
  // Lists a tree node (a group node leaves the list as it is).
  void SelectNode(uint32_t node);
  // Texts that no control's name carries (tabs, hints, the fields' clear
  // buttons) and the models' texts; fits the fields to their hints. After
  // the window's section was applied.
  void Retranslate();

  // The Types and Folders tabs.
  QTabWidget* Views() const { return views_; }
  QTreeView* Tree() const { return tree_; }
  QTreeView* Folders() const { return folderTree_; }
  FolderTreeModel* FolderModel() const { return folderModel_; }
  QTreeView* List() const { return list_; }
  TypeTreeModel* TreeModel() const { return treeModel_; }
  FileListModel* ListModel() const { return listModel_; }
  QCheckBox* HeaderBox() const { return headerBox_; }
  // The pane of the preview panel, and the panel, which shows the finding
  // of the list's current row.
  QWidget* PreviewArea() const { return previewArea_; }
  CResultPreview& Preview() const { return *preview_; }
  // The thumbnail view of the same list, and the switch between the views.
  CThumbnailView* Thumbnails() const { return thumbs_; }
  bool ThumbnailsShown() const;
  void ShowThumbnails(bool on);
  QToolButton* DetailsButton() const { return detailsButton_; }
  QToolButton* ThumbnailsButton() const { return thumbnailsButton_; }
  // Cancels the preview panel's and the thumbnails' work and waits for
  // their workers: before the engines they read through go.
  void StopWorkers();
  // The filter bar's fields (tests fill them).
  QLineEdit* NameFilter() const { return nameFilter_; }
  QLineEdit* MinSizeFilter() const { return minSize_; }
  QLineEdit* MaxSizeFilter() const { return maxSize_; }
  QLineEdit* FromDateFilter() const { return fromDate_; }
  QLineEdit* ToDateFilter() const { return toDate_; }
  QCheckBox* DeletedOnlyFilter() const { return deletedOnly_; }
  QSplitter* Splitter() const { return splitter_; }
  QSplitter* PreviewSplitter() const { return previewSplitter_; }
  // Reads the filter bar and applies it; false when a field cannot be read
  // (that field is marked).
  bool ApplyFilter();

  // The panes' widths and the file list's column widths, to keep; and
  // putting back kept ones (a list of the wrong length is left alone). Kept
  // pane widths count as the user's: the type pane is not widened over them.
  QList<int> PaneSizes() const;
  QList<int> ColumnWidths() const;
  void RestoreLayout(const QList<int>& panes, const QList<int>& columns);

 signals:
  // The checked findings changed.
  void checksChanged();
  // The current row of the list changed (preview); kNoRow when none.
  void findingSelected(Row row);

 private:
  void SyncHeaderBox();
  void FitTypePane();
  void ApplyPendingPanes();
  void RefreshAll();
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<Ui::ResultPage> form_;  // the page's controls, from ResultPage.ui
  ResultSet& results_;
  MessageLookup messages_;
  QTabWidget* views_;
  TypeTreeModel* treeModel_;
  FileListModel* listModel_;
  QTreeView* tree_;
  FolderTreeModel* folderModel_;
  QTreeView* folderTree_;
  QTreeView* list_;
  QCheckBox* headerBox_;
  QLineEdit* nameFilter_;
  QLineEdit* minSize_;
  QLineEdit* maxSize_;
  QLineEdit* fromDate_;
  QLineEdit* toDate_;
  QCheckBox* deletedOnly_;
  QWidget* previewArea_;
  CResultPreview* preview_;
  QStackedWidget* listStack_;
  CThumbnailView* thumbs_;
  QToolButton* detailsButton_;
  QToolButton* thumbnailsButton_;
  QSplitter* splitter_;
  QSplitter* previewSplitter_;  // the list above the preview
  bool syncing_ = false;
  // The user moved the divider: the type pane keeps the width given to it.
  bool paneSizedByUser_ = false;
  QList<int> pendingPanes_;  // kept pane widths, put in place once laid out
};

}  // namespace nuvarin::ui
