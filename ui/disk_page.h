// The disk page of the main window: the disks with their partitions, gaps
// and blank disks, loaded image files, the information panel of the selected
// row, and the deferred refresh when disks come and go.
#pragma once
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disks/partition_record.h"
#include "jobs/job_target.h"
#include "platform/device_monitor.h"

class QLabel;
class QPushButton;
class QSocketNotifier;
namespace Ui {
class DiskPage;
}

namespace nuvarin::ui {

class CDiskListUI;

// One scannable row: a copy of a disk-list record or an image file, and the
// target that holds the engine of its last scan.
struct DiskEntry {
  std::optional<PartitionRecord> record;  // empty for an image file
  std::string path;                       // image file path
  int imageNumber = 0;                    // 1001, 1002, ... for images
  uint64_t id = 0;                        // the row's tag
  JobTarget target;                       // area and engine (owned)
  bool IsImage() const { return !record.has_value(); }
};

// Where the page learns about disks; tests replace it.
struct DiskSource {
  std::function<std::vector<PartitionRecord>()> enumerate;
  std::function<bool(int32_t diskNumber)> isRemovable;
  std::function<uint64_t(int32_t diskNumber)> diskBytes;
  std::function<std::string(int32_t diskNumber)> diskDevice;
  static DiskSource System();
};

class CDiskPage : public QObject {
  Q_OBJECT
 public:
  using Messages = std::function<QString(const char* key)>;
  CDiskPage(QWidget* page, Messages messages, DiskSource source = DiskSource::System(), QObject* parent = nullptr);
  ~CDiskPage() override;

  CDiskListUI* List() const { return list_; }
  QPushButton* LoadImageButton() const { return btnLoadImage_; }
  QPushButton* CreateImageButton() const { return btnCreateImage_; }

  // Deletes every entry (engines included) and disk row and lists the disks
  // anew; image rows stay.
  void Build();
  // Shows or hides the image rows (scan mode / image mode). A selected row
  // the mode can use stays selected; otherwise the default row is selected:
  // the first removable partition, else the first partition of the first
  // disk.
  void PrepareForMode(bool imageMode);
  // The selected row can be used in that mode (shown, and no image row in
  // image mode).
  bool SelectionUsable(bool imageMode) const;
  // Adds an image file row; the new entry.
  DiskEntry* AddImage(const std::string& path);
  void SelectEntry(const DiskEntry* entry);
  // Rewrites the headers, the row texts and the information panel (language
  // change).
  void Retranslate();

  bool DiskSelected() const { return diskSelected_; }
  bool HasSelection() const;
  // The selected row's entry; null for a disk row or nothing.
  DiskEntry* SelectedEntry() const;
  // The disk number of a selected disk row; -1 otherwise.
  int32_t SelectedDisk() const;
  // The entries the selection stands for: the row's own, or each partition
  // of a selected disk row in order.
  std::vector<DiskEntry*> SelectedTargets() const;
  const std::vector<std::unique_ptr<DiskEntry>>& Entries() const { return entries_; }
  DiskEntry* EntryById(uint64_t id) const;
  // The entries of one disk.
  std::vector<DiskEntry*> EntriesOfDisk(int32_t diskNumber) const;

  // Hot-plug. A job is running: refreshes wait until it ends.
  void SetJobRunning(bool running);
  // Events as the device monitor gives them (also fed by tests).
  void OnDeviceEvent(const platform::DeviceEvent& event);
  // `select`: a new removable partition becomes the selection (not after a
  // refresh that waited for a job).
  void ArrivalRefresh(bool select = true);
  void RemovalRefresh();
  QTimer& ArrivalTimer() { return arrivalTimer_; }
  QTimer& RemovalTimer() { return removalTimer_; }
  // Starts listening to the kernel's device events.
  void StartMonitor();
  int RefreshCount() const { return refreshCount_; }

  QLabel* InfoLabel(int n) const;  // 1..6

 signals:
  // These entries are about to go with their rows (a disk went away, or the
  // list is built anew); their targets and engines go with them.
  void entriesRemoving(const std::vector<const nuvarin::JobTarget*>& targets);
  // A row was double-clicked that has no child rows (scan it).
  void scanRequested();
  // The selection changed.
  void selectionChanged();

 private:
  void AddRecordRow(const PartitionRecord& record);
  QModelIndex DiskRow(int32_t diskNumber) const;
  void ShowInfo(const QModelIndex& index);
  void ClearInfo();
  void OnTimer(bool arrival);
  void RemoveDiskRow(int32_t diskNumber);
  QStringList RecordTexts(const PartitionRecord& record) const;
  // "Hard Disk 1", "Removable Disk 2".
  QString DiskRowName(int32_t diskNumber, bool removable) const;

  std::unique_ptr<Ui::DiskPage> form_;  // the page's controls, from DiskPage.ui
  Messages messages_;
  DiskSource source_;
  CDiskListUI* list_ = nullptr;
  QPushButton* btnLoadImage_ = nullptr;
  QPushButton* btnCreateImage_ = nullptr;
  QLabel* labels_[6] = {};
  std::vector<std::unique_ptr<DiskEntry>> entries_;
  std::vector<PartitionRecord> snapshot_;
  uint64_t nextId_ = 1;
  int imageCounter_ = 1000;
  bool diskSelected_ = false;
  bool imageMode_ = false;
  bool jobRunning_ = false;
  int pendingRefresh_ = 0;  // 1 arrival, 2 removal, deferred while a job runs
  int refreshCount_ = 0;
  QTimer arrivalTimer_;
  QTimer removalTimer_;
  platform::DeviceMonitor monitor_;
  std::vector<QSocketNotifier*> notifiers_;
};

}  // namespace nuvarin::ui
