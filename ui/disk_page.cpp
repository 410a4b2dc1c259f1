/*
 * Fills and maintains the disk page: disk rows with partition rows beneath, plus an image heading
 * with the loaded images. Each partition or image is backed by a DiskEntry the page owns, found
 * from its row through the row's tag. Build and the hot-plug refreshes pull partition records from
 * a DiskSource. AddRecordRow and AddImage create rows and entries together, and RemoveDiskRow
 * removes a disk's row and entries after announcing the targets that go. Device events restart
 * single-shot timers whose refresh waits while a job runs, and the selection drives the info
 * labels.
 */
#include "ui/disk_page.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QSocketNotifier>
#include <algorithm>

#include "language/message_format.h"
#include "disks/area_resolver.h"
#include "disks/disk_map.h"
#include "jobs/volume_space.h"
#include "storage/sector_device.h"
#include "storage/text_helpers.h"
#include "ui/disk_list_ui.h"
#include "ui_DiskPage.h"

namespace nuvarin::ui {
namespace {

constexpr int kRefreshDelayMs = 5000;
const char kImageHeaderName[] = "ImageFile";

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Size(uint64_t bytes) { return Q(SizeText(static_cast<int64_t>(bytes))); }

QIcon ThemeIcon(const char* name, const char* fallback) {
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
  // When the theme lacks the first icon, the fallback name is tried. The result can still be a
  // null icon, which the list then does not draw.
  return icon.isNull() ? QIcon::fromTheme(QString::fromLatin1(fallback)) : icon;
}

// A record's stated total wins; a total of 0 falls back to its length.
uint64_t RecordBytes(const PartitionRecord& r) { return r.totalBytes ? r.totalBytes : r.LengthBytes(); }

// What a row of the list stands for, in its tag: a scannable entry by its id
// (1 and up), a disk's own row by its number (disk 0 as -1, disk 1 as -2,
// ...), and 0 for a row that is neither (the image files' heading).
QVariant EntryTag(uint64_t id) { return QVariant(static_cast<qlonglong>(id)); }
// Disk 0 becomes -1 and disk 2 becomes -3; DiskOfTag inverts this, -1 - (-3) = 2. A row with no
// tag reads as neither kind.
QVariant DiskTag(uint32_t disk) { return QVariant(-1 - static_cast<qlonglong>(disk)); }
bool IsEntryTag(const QVariant& tag) { return tag.isValid() && tag.toLongLong() > 0; }
bool IsDiskTag(const QVariant& tag) { return tag.isValid() && tag.toLongLong() < 0; }
uint64_t EntryIdOfTag(const QVariant& tag) { return static_cast<uint64_t>(tag.toLongLong()); }
int32_t DiskOfTag(const QVariant& tag) { return static_cast<int32_t>(-1 - tag.toLongLong()); }

}  // namespace

DiskSource DiskSource::System() {
  // All four functions capture the same shared map, which lives as long as any copy of them.
  auto map = std::make_shared<DiskMap>(&ReadUnmountedFreeSpace);
  DiskSource s;
  // Each call enumerates the disks again and flattens them into one list of records.
  s.enumerate = [map] {
    std::vector<PartitionRecord> out;
    map->EnumerateDisks();
    map->FlattenDisks(out);
    return out;
  };
  s.isRemovable = [map](int32_t disk) {
    const DiskInfo* info = map->Disk(disk);
    // A disk the map does not know is asked about directly.
    return info ? info->removable : IsRemovableDisk(static_cast<uint32_t>(disk));
  };
  s.diskBytes = [map](int32_t disk) {
    const DiskInfo* info = map->Disk(disk);
    // A known disk with a size of 0 also falls back to GetDiskLength. bytes starts at 0, and that
    // call's result code is ignored.
    if (info && info->sizeBytes) return info->sizeBytes;
    uint64_t bytes = 0;
    GetDiskLength(static_cast<uint32_t>(disk), bytes);
    return bytes;
  };
  s.diskDevice = [map](int32_t disk) {
    const DiskInfo* info = map->Disk(disk);
    return info ? info->devicePath : std::string();
  };
  return s;
}

CDiskPage::CDiskPage(QWidget* page, Messages messages, DiskSource source, QObject* parent)
    : QObject(parent), form_(std::make_unique<Ui::DiskPage>()), messages_(std::move(messages)), source_(std::move(source)) {
  form_->setupUi(page);
  list_ = form_->DiskList;
  btnLoadImage_ = form_->BtnLoadImage;
  btnCreateImage_ = form_->BtnCreateImage;
  QLabel* const labels[] = {form_->Label1, form_->Label2, form_->Label3,
                            form_->Label4, form_->Label5, form_->Label6};
  // The six info labels are kept in order, so label n is labels_[n - 1].
  std::copy(std::begin(labels), std::end(labels), labels_);

  list_->Model()->SetHeaders({messages_("DiskListName"), messages_("DiskListType"), messages_("DiskListSize")});
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->header()->setStretchLastSection(false);
  connect(list_, &CDiskListUI::rowSelected, this, [this](const QModelIndex& index) {
    ShowInfo(index);
    emit selectionChanged();
  });
  connect(list_, &CDiskListUI::rowActivated, this, [this](const QModelIndex& index) {
    // The list's own expand-on-double-click is off, so a row with children toggles here. A leaf
    // requests a scan only outside image mode.
    if (list_->Model()->rowCount(index) > 0) {
      list_->setExpanded(index, !list_->isExpanded(index));
      return;
    }
    if (!imageMode_) emit scanRequested();
  });

  // Both timers fire once, 5 seconds after the last event that started them.
  for (QTimer* t : {&arrivalTimer_, &removalTimer_}) {
    t->setSingleShot(true);
    t->setInterval(kRefreshDelayMs);
  }
  connect(&arrivalTimer_, &QTimer::timeout, this, [this] { OnTimer(true); });
  connect(&removalTimer_, &QTimer::timeout, this, [this] { OnTimer(false); });
}

CDiskPage::~CDiskPage() { monitor_.Stop(); }

QLabel* CDiskPage::InfoLabel(int n) const { return n >= 1 && n <= 6 ? labels_[n - 1] : nullptr; }

QStringList CDiskPage::RecordTexts(const PartitionRecord& r) const {
  QString name;
  // A gap is named from the UnallocatedArea message with its number. Otherwise the name is the
  // device's file name, or the number with a colon when there is no device path.
  if (r.kind == RecordKind::kGap) {
    name = app::FormatMessage(messages_("UnallocatedArea"), {QString::number(r.letter)});
  } else if (!r.devicePath.empty()) {
    name = QFileInfo(Q(r.devicePath)).fileName();
  } else {
    name = QStringLiteral("%1:").arg(r.letter);
  }
  if (!r.label.empty()) name += QStringLiteral("  ") + Q(r.label);
  if (!r.mountPoint.empty()) name += QStringLiteral("  (") + Q(r.mountPoint) + QStringLiteral(")");
  QString type = Q(r.fileSystem);
  // A gap without a file system shows the Unallocated text as its type.
  if (r.kind == RecordKind::kGap && type.isEmpty()) type = messages_("Unallocated");
  return {name, type, Size(RecordBytes(r))};
}

QModelIndex CDiskPage::DiskRow(int32_t diskNumber) const {
  // Disk rows are found by the name given when they are made, for example "Disk0".
  return list_->Model()->FindByName(QStringLiteral("Disk%1").arg(diskNumber));
}

void CDiskPage::AddRecordRow(const PartitionRecord& record) {
  QModelIndex disk = DiskRow(record.diskNumber);
  const bool removable = source_.isRemovable && source_.isRemovable(record.diskNumber);
  // The first record of a disk creates its disk row; later records of the same disk go under it.
  if (!disk.isValid()) {
    DiskListRow row;
    row.texts = {DiskRowName(record.diskNumber, removable), QString(), QString()};
    // Columns 1 and 2 of a disk row hold its device path and size where the source gives them,
    // else they stay empty.
    const std::string dev = source_.diskDevice ? source_.diskDevice(record.diskNumber) : std::string();
    if (!dev.empty()) row.texts[1] = Q(dev);
    if (source_.diskBytes) row.texts[2] = Size(source_.diskBytes(record.diskNumber));
    row.icon = removable ? ThemeIcon("drive-removable-media", "drive-harddisk") : ThemeIcon("drive-harddisk", "drive-removable-media");
    row.name = QStringLiteral("Disk%1").arg(record.diskNumber);
    row.tag = DiskTag(record.diskNumber);
    // Disk rows stay above the image rows, also for a disk that arrives
    // after an image was loaded.
    const QModelIndex header = list_->Model()->FindByName(QString::fromLatin1(kImageHeaderName));
    disk = list_->AddRow({}, std::move(row), header.isValid() ? header.row() : -1);
  }
  auto entry = std::make_unique<DiskEntry>();
  entry->record = record;
  // Each entry gets the next id, which also becomes its row's tag, so the row can be traced back
  // through EntryById.
  entry->id = nextId_++;
  entry->target.area = TargetOfRecord(record);
  entry->target.name = record.devicePath;
  // Without a device path, the target is described by the record's number, for example "area 3".
  entry->target.description = record.devicePath.empty() ? "area " + std::to_string(record.letter) : record.devicePath;
  DiskListRow row;
  row.texts = RecordTexts(record);
  row.icon = removable ? ThemeIcon("media-flash", "drive-removable-media") : ThemeIcon("drive-harddisk", "drive-removable-media");
  row.tag = EntryTag(entry->id);
  list_->AddRow(disk, std::move(row));
  entries_.push_back(std::move(entry));
}

void CDiskPage::Build() {
  // Image rows and their entries stay; every disk row goes with its entries.
  std::vector<int32_t> disks;
  // Entries without a record are image entries, and they are kept.
  for (const auto& e : entries_)
    if (e->record && std::find(disks.begin(), disks.end(), e->record->diskNumber) == disks.end())
      disks.push_back(e->record->diskNumber);
  // Every disk that had entries is removed before the fresh records are added, so no disk row
  // appears twice.
  for (int32_t d : disks) RemoveDiskRow(d);
  snapshot_ = source_.enumerate ? source_.enumerate() : std::vector<PartitionRecord>{};
  for (const PartitionRecord& r : snapshot_) AddRecordRow(r);
  ++refreshCount_;
}

void CDiskPage::RemoveDiskRow(int32_t diskNumber) {
  std::vector<const JobTarget*> going;
  for (const auto& e : entries_)
    if (e->record && e->record->diskNumber == diskNumber) going.push_back(&e->target);
  // Listeners hear about the targets while the entries still exist, before they are erased below.
  if (!going.empty()) emit entriesRemoving(going);
  const QModelIndex row = DiskRow(diskNumber);
  if (row.isValid()) list_->RemoveRow(row);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const std::unique_ptr<DiskEntry>& e) {
                                  return e->record && e->record->diskNumber == diskNumber;
                                }),
                 entries_.end());
}

DiskEntry* CDiskPage::AddImage(const std::string& path) {
  QModelIndex header = list_->Model()->FindByName(QString::fromLatin1(kImageHeaderName));
  if (!header.isValid()) {
    DiskListRow row;
    row.texts = {messages_("ImageFile"), QString(), QString()};
    row.icon = ThemeIcon("folder-documents", "folder");
    row.name = QString::fromLatin1(kImageHeaderName);
    header = list_->AddRow({}, std::move(row));
  }
  auto entry = std::make_unique<DiskEntry>();
  entry->path = path;
  // Each loaded image gets a number one above the previous one, and it is stored in the target
  // area's driveLetter.
  entry->imageNumber = ++imageCounter_;
  entry->id = nextId_++;
  entry->target.area.imagePath = path;
  entry->target.area.driveLetter = static_cast<uint16_t>(entry->imageNumber);
  entry->target.description = "image " + path;
  uint64_t bytes = 0;
  GetImageFileSize(path, bytes);
  DiskListRow row;
  // The size column shows the image file's size. bytes starts at 0, and GetImageFileSize's result
  // is ignored.
  row.texts = {QFileInfo(Q(path)).fileName(), QString(), Size(bytes)};
  row.icon = ThemeIcon("application-x-cd-image", "media-optical");
  row.tag = EntryTag(entry->id);
  list_->AddRow(header, std::move(row));
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

DiskEntry* CDiskPage::EntryById(uint64_t id) const {
  for (const auto& e : entries_)
    if (e->id == id) return e.get();
  return nullptr;
}

std::vector<DiskEntry*> CDiskPage::EntriesOfDisk(int32_t diskNumber) const {
  std::vector<DiskEntry*> out;
  for (const auto& e : entries_)
    if (e->record && e->record->diskNumber == diskNumber) out.push_back(e.get());
  return out;
}

bool CDiskPage::HasSelection() const { return list_->selectionModel()->hasSelection(); }

DiskEntry* CDiskPage::SelectedEntry() const {
  const QVariant tag = list_->SelectedTag();
  return IsEntryTag(tag) ? EntryById(EntryIdOfTag(tag)) : nullptr;
}

int32_t CDiskPage::SelectedDisk() const {
  const QVariant tag = list_->SelectedTag();
  return IsDiskTag(tag) ? DiskOfTag(tag) : -1;
}

std::vector<DiskEntry*> CDiskPage::SelectedTargets() const {
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  std::vector<DiskEntry*> out;
  if (rows.isEmpty()) return out;
  const QModelIndex row = rows.first();
  // A leaf row yields its own entry. A row with children, such as a disk row or the image heading,
  // yields the entries of all its child rows.
  const int children = list_->Model()->rowCount(row);
  if (children == 0) {
    if (DiskEntry* e = SelectedEntry()) out.push_back(e);
    return out;
  }
  for (int i = 0; i < children; ++i) {
    const QVariant tag = list_->Model()->Tag(list_->Model()->index(i, 0, row));
    if (DiskEntry* e = IsEntryTag(tag) ? EntryById(EntryIdOfTag(tag)) : nullptr)
      out.push_back(e);
  }
  return out;
}

void CDiskPage::SelectEntry(const DiskEntry* entry) {
  DiskListModel* m = list_->Model();
  // Searches the whole tree depth first for the row whose tag equals the entry's id. The function
  // calls itself, so it is held in a std::function.
  std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
    for (int i = 0; i < m->rowCount(parent); ++i) {
      const QModelIndex idx = m->index(i, 0, parent);
      if (m->Tag(idx).toLongLong() == static_cast<qlonglong>(entry->id)) return idx;
      const QModelIndex below = find(idx);
      if (below.isValid()) return below;
    }
    return {};
  };
  const QModelIndex idx = find({});
  if (!idx.isValid()) return;
  // Setting the current index makes the list emit rowSelected, which fills the info labels and
  // signals selectionChanged.
  list_->setCurrentIndex(idx);
  list_->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list_->scrollTo(idx);
}

void CDiskPage::PrepareForMode(bool imageMode) {
  imageMode_ = imageMode;
  const QModelIndex header = list_->Model()->FindByName(QString::fromLatin1(kImageHeaderName));
  // The image heading and its rows are hidden in image mode, since no image is made of an image.
  if (header.isValid()) list_->setRowHidden(header.row(), {}, imageMode);
  // The user's choice wins: a selected row that the mode can use stays
  // selected (an image given on the command line, loaded, or just scanned;
  // a partition or disk the user picked).
  if (SelectionUsable(imageMode)) return;
  // Otherwise the first removable partition; else the first partition of
  // the first disk.
  for (const auto& e : entries_) {
    // Removable partitions are looked for first, in the order their entries were added.
    if (e->record && source_.isRemovable && source_.isRemovable(e->record->diskNumber)) {
      SelectEntry(e.get());
      return;
    }
  }
  for (const auto& e : entries_) {
    if (e->record) {
      SelectEntry(e.get());
      return;
    }
  }
}

bool CDiskPage::SelectionUsable(bool imageMode) const {
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return false;
  const QModelIndex row = rows.first();
  // A row that is hidden, or that sits under a hidden row, cannot be used.
  if (!row.isValid() || list_->isRowHidden(row.row(), row.parent())) return false;
  if (row.parent().isValid() && list_->isRowHidden(row.parent().row(), row.parent().parent())) return false;
  if (const DiskEntry* e = SelectedEntry()) return !(imageMode && e->IsImage());  // no image of an image
  // A disk row: a scan of all its partitions, or an image of the whole disk.
  return SelectedDisk() >= 0;
}

void CDiskPage::ClearInfo() {
  for (QLabel* l : labels_)
    if (l) {
      l->clear();
      l->setToolTip(QString());
    }
}

void CDiskPage::ShowInfo(const QModelIndex& index) {
  // Rows with children (disk rows, the image heading) leave the labels as they were, and so does a
  // row without an entry.
  if (!index.isValid() || list_->Model()->rowCount(index.siblingAtColumn(0)) > 0) return;
  const QVariant tag = list_->Model()->Tag(index.siblingAtColumn(0));
  DiskEntry* e = IsEntryTag(tag) ? EntryById(EntryIdOfTag(tag)) : nullptr;
  if (!e) return;
  diskSelected_ = true;
  ClearInfo();
  auto set = [this](int n, const QString& text) {
    labels_[n - 1]->setText(text);
    labels_[n - 1]->setToolTip(text);
  };
  auto pair = [this](const char* key, const QString& value) {
    const QString head = messages_(key);
    // A label shows its heading alone when the value is empty, for example a partition with no
    // label.
    return value.isEmpty() ? head : head + QLatin1Char(' ') + value;
  };
  // An image fills labels 1 and 2 only; a partition fills all six.
  if (e->IsImage()) {
    uint64_t bytes = 0;
    GetImageFileSize(e->path, bytes);
    set(1, pair("MSG0209", Q(e->path)));
    set(2, pair("MSG0210", Size(bytes)));
    return;
  }
  const PartitionRecord& r = *e->record;
  set(1, pair("MSG0203", r.devicePath.empty() ? QString::number(r.letter) : Q(r.devicePath)));
  set(2, pair("MSG0204", Q(r.label)));
  set(3, pair("MSG0205", Q(r.fileSystem)));
  set(4, pair("MSG0206", Size(RecordBytes(r))));
  // Unknown space (an unmounted volume whose allocation data cannot be read)
  // says so: never a false zero.
  const QString unknown = messages_("SpaceUnknown");
  set(5, pair("MSG0207", r.spaceKnown ? Size(r.usedBytes) : unknown));
  set(6, pair("MSG0208", r.spaceKnown ? Size(r.freeBytes) : unknown));
}

QString CDiskPage::DiskRowName(int32_t diskNumber, bool removable) const {
  // Numbers shown to the user start at 1, so disk 0 reads as the MSG0201 text followed by 1.
  return QStringLiteral("%1 %2").arg(messages_(removable ? "MSG0202" : "MSG0201")).arg(diskNumber + 1);
}

void CDiskPage::Retranslate() {
  DiskListModel* m = list_->Model();
  m->SetHeaders({messages_("DiskListName"), messages_("DiskListType"), messages_("DiskListSize")});
  // Only top-level rows and their direct children are visited, which covers the two levels the
  // list holds.
  for (int i = 0; i < m->rowCount(); ++i) {
    const QModelIndex top = m->index(i, 0);
    const QVariant tag = m->Tag(top);
    if (m->data(top, DiskListModel::kNameRole).toString() == QLatin1String(kImageHeaderName)) {
      m->SetTexts(top, {messages_("ImageFile"), QString(), QString()});
      continue;
    }
    if (IsDiskTag(tag)) {
      const int32_t disk = DiskOfTag(tag);
      // A disk row is renamed in the new language, while its device and size columns keep their
      // current text.
      QStringList texts{DiskRowName(disk, source_.isRemovable && source_.isRemovable(disk)),
                        m->index(i, 1).data().toString(), m->index(i, 2).data().toString()};
      m->SetTexts(top, texts);
    }
    for (int j = 0; j < m->rowCount(top); ++j) {
      const QModelIndex child = m->index(j, 0, top);
      const DiskEntry* e = EntryById(static_cast<uint64_t>(m->Tag(child).toLongLong()));
      if (e && e->record) m->SetTexts(child, RecordTexts(*e->record));
    }
  }
  if (!HasSelection()) return;
  // The info labels are refilled in the new language for the current row.
  ShowInfo(list_->currentIndex());
}

// ---- hot-plug ----

void CDiskPage::StartMonitor() {
  // If the monitor cannot start, the page gets no hot-plug updates. Otherwise each of its
  // descriptors gets a read notifier that drains the pending events.
  if (monitor_.Start() != 0) return;
  for (int fd : monitor_.Fds()) {
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(n, &QSocketNotifier::activated, this, [this] {
      std::vector<platform::DeviceEvent> events;
      monitor_.Poll(0, events);
      for (const auto& ev : events) OnDeviceEvent(ev);
    });
    notifiers_.push_back(n);
  }
}

void CDiskPage::OnDeviceEvent(const platform::DeviceEvent& event) {
  // A burst of events restarts the timer: one refresh after it calms down.
  if (event.change == platform::DeviceEvent::Change::kArrival) arrivalTimer_.start();
  if (event.change == platform::DeviceEvent::Change::kRemoval) removalTimer_.start();
}

void CDiskPage::OnTimer(bool arrival) {
  // Both timers stop, so one refresh runs for this quiet period, of the kind whose timer fired.
  arrivalTimer_.stop();
  removalTimer_.stop();
  if (jobRunning_) {
    // The job uses entries and engines: the refresh waits until it ends.
    pendingRefresh_ = arrival ? 1 : 2;
    return;
  }
  if (arrival)
    ArrivalRefresh();
  else
    RemovalRefresh();
}

void CDiskPage::SetJobRunning(bool running) {
  jobRunning_ = running;
  if (running || pendingRefresh_ == 0) return;
  const int pending = pendingRefresh_;
  pendingRefresh_ = 0;
  // A deferred arrival does not move the selection after the job ends.
  if (pending == 1)
    ArrivalRefresh(false);
  else
    RemovalRefresh();
}

void CDiskPage::ArrivalRefresh(bool select) {
  ++refreshCount_;
  std::vector<PartitionRecord> now = source_.enumerate ? source_.enumerate() : std::vector<PartitionRecord>{};
  std::vector<int32_t> known;
  for (const auto& e : entries_)
    if (e->record) known.push_back(e->record->diskNumber);
  const DiskEntry* newRemovable = nullptr;
  for (const PartitionRecord& r : now) {
    // Only disks without any entry are added. A disk already listed keeps its rows even if its
    // partitions changed.
    if (std::find(known.begin(), known.end(), r.diskNumber) != known.end()) continue;
    AddRecordRow(r);
    // entries_.back() is the entry AddRecordRow just made for this record; the first new removable
    // one is remembered.
    if (!newRemovable && source_.isRemovable && source_.isRemovable(r.diskNumber)) newRemovable = entries_.back().get();
  }
  snapshot_ = std::move(now);
  if (newRemovable && select && !jobRunning_) SelectEntry(newRemovable);
}

void CDiskPage::RemovalRefresh() {
  ++refreshCount_;
  std::vector<PartitionRecord> now = source_.enumerate ? source_.enumerate() : std::vector<PartitionRecord>{};
  std::vector<int32_t> gone;
  for (const PartitionRecord& old : snapshot_) {
    // A record counts as present when the same disk still has a record starting at the same
    // sector. If disk 1 had partitions at sectors 2048 and 4096 and only 2048 remains, disk 1 is
    // listed as gone and its whole row goes.
    const bool present = std::any_of(now.begin(), now.end(), [&](const PartitionRecord& r) {
      return r.diskNumber == old.diskNumber && r.firstSector == old.firstSector;
    });
    if (!present && std::find(gone.begin(), gone.end(), old.diskNumber) == gone.end()) gone.push_back(old.diskNumber);
  }
  // Whether the selection falls on a gone disk is checked before the rows are removed, while
  // SelectedEntry can still find it.
  const bool selectionGone = std::any_of(gone.begin(), gone.end(), [this](int32_t d) {
    const DiskEntry* e = SelectedEntry();
    return (e && e->record && e->record->diskNumber == d) || SelectedDisk() == d;
  });
  for (int32_t d : gone) RemoveDiskRow(d);
  if (selectionGone) {
    diskSelected_ = false;
    ClearInfo();
  }
  // The new records become the snapshot that the next removal compares against.
  snapshot_ = std::move(now);
}

}  // namespace nuvarin::ui
