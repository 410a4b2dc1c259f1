// CFastFatRecovery: the deleted-file scan of a FAT12/16/32 volume. It trusts
// the boot sector and the FAT, walks the directory tree breadth first from
// the root, and logs every deleted file, every file inside a deleted folder,
// and the folders that lead to them.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fat/boot_values.h"
#include "fat/entry_names.h"
#include "fat/entry_walk.h"
#include "fat/fat_table.h"
#include "storage/finding_condition.h"
#include "storage/recovered_output.h"
#include "storage/recovery_engine_base.h"
#include "storage/scan_log_store.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CFastFatRecovery : public CRecoveryEngineBase,
                         public IFindingCondition,
                         public IAllocationQuery,
                         public IScanReporting {
 public:
  // Directories longer than this (the format's limit of 65,536 entries) are
  // read no further.
  static constexpr uint64_t kMaxDirectoryBytes = 65536ull * 32;
  // Folder levels counted through ".." entries at most.
  static constexpr uint32_t kMaxFolderLevel = 4096;
  // High cluster words tried when a deleted FAT32 entry lost its high word.
  static constexpr uint32_t kMaxHighWord = 256;
  // Looking for the next cluster of a deleted folder: free clusters read at
  // most in one search and in all the searches for one folder, and FAT
  // entries passed over at most in one search (a hostile or nearly full
  // volume must not turn each step into a walk over the whole FAT).
  static constexpr uint32_t kMaxContinuationReads = 1024;
  static constexpr uint32_t kMaxContinuationReadsPerDirectory = 16384;
  static constexpr uint64_t kMaxContinuationSpan = 1u << 20;
  // Deleted subfolders scanned ahead of their parent, nested at most this deep.
  static constexpr uint32_t kMaxAheadDepth = 32;
  // The folder, listed in the root, that holds the files of loose directory
  // clusters no folder can be proved for; its id is no cluster number.
  static constexpr uint32_t kLostFilesId = 0xFFFFFFFEu;
  static constexpr const char* kLostFilesName = "LostFiles";
  // Loose directory clusters kept by the search of the free space.
  static constexpr size_t kMaxLooseClusters = 1u << 16;

  explicit CFastFatRecovery(std::filesystem::path logFolder);
  ~CFastFatRecovery() override;

  [[nodiscard]] int32_t OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                   uint16_t driveLetter) override;
  [[nodiscard]] int32_t OpenLog(const char* logName) override;
  int32_t NextFreeExtent(uint64_t& position, uint64_t& length) override;
  [[nodiscard]] int32_t LoadAllocationBitmap() override;
  [[nodiscard]] int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                      uint32_t& bufferSize, ShortCallback callback, void* context) override;

  // A deleted file's clusters, taken as contiguous from its first cluster,
  // against the FAT as it is now (the bitmap is built on first use).
  // Findings that rest on a guess about a lost chain are uncertain.
  FindingState ConditionOf(const FoundItem& item) override;
  bool ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) override;
  // Whether the bitmap marks `cluster` in use; false without a bitmap.
  bool HaveBitmap();
  bool ClusterInUse(uint64_t cluster) const;
  // Clusters in use among the numbers [first, end).
  uint64_t CountInUse(uint64_t first, uint64_t end) const;
  // Unreadable FAT and directory sectors (since the last open), and what the
  // copies of the FAT told the scan.
  ScanReport Report() const override;

  // What the last scan's search of the free space for loose directory
  // clusters did (for the benchmarks and tests).
  struct LooseSearchFacts {
    bool ran = false;
    uint64_t reads = 0;        // sequential reads
    uint64_t bytesRead = 0;
    uint64_t clusters = 0;     // loose directory clusters found
    uint64_t joined = 0;       // of them, joined to a folder
    uint64_t lost = 0;         // listed in the lost-files folder
    double seconds = 0;
  };
  const LooseSearchFacts& LooseSearch() const { return looseFacts_; }

  // For the deep scan and the tests.
  const FatGeometry& Geometry() const { return geometry_; }
  // The level of a folder below the root, counted through its ".." entries.
  uint32_t FolderLevel(uint32_t cluster);
  uint32_t FindFolderHighWord(uint16_t low);
  uint32_t FindFileHighWord(const std::string& name, uint16_t low);
  FatTable& Table() { return fat_; }

 private:
  // A folder met in a directory, kept until the scan knows whether a finding
  // lies below it.
  struct FolderInfo {
    uint32_t parentId = 0;
    bool deleted = false;
    EntryTimeValues times;
    uint64_t entrySector = 0;  // absolute sector of the folder's entry
    std::string name;
  };

  // One directory being walked, cluster by cluster.
  struct DirectoryWalk {
    uint32_t cluster = 0;         // the cluster read next
    uint32_t parentId = 0;        // the directory's own id (its first cluster)
    bool fixedRoot = false;       // the FAT12/16 root area
    bool checkDots = false;       // its first cluster must start with "." and ".."
    bool inheritedDeleted = false;
    // Reached where the table does not give the clusters to this folder: what
    // it lists from here on is uncertain.
    bool uncertain = false;
    uint32_t depth = 0;           // deleted subfolders scanned ahead of their parent
    uint64_t clustersRead = 0;
    uint32_t continuationBudget = 0;
    EntryWalk walk{nullptr, 0, false};  // carries a long name across clusters
  };
  // Where the data of the files a directory cluster lists ends (clusters
  // taken as contiguous): what tells where the directory went on.
  struct ListedData {
    uint64_t filesEnd = 0;  // of the files whose data lies after the cluster
    uint64_t dataEnd = 0;   // of all the files, wherever their data begins
    uint64_t lastEnd = 0;   // of the file listed last, the one written last
  };
  // A directory that went on past the last cluster found for it (no end mark
  // was met), kept for the search of the free space for its later clusters.
  struct OpenDirectory {
    DirectoryWalk walk;
    ListedData listed;
    std::optional<uint8_t> openChecksum;
  };
  static constexpr size_t kMaxOpenDirectories = 4096;

  FindingState ConditionFromTable(const FoundItem& item);
  int32_t OpenVolume();
  int32_t RunScan();
  // Scans the folders in the queue; a non-zero progress answer stops it.
  int32_t WalkQueue();
  // The progress report every 5 seconds: the callback's answer, else 0.
  int32_t Tick();
  // The free clusters up to where the volume was written, read in long
  // sequential runs, for directory clusters no walk reached: joined to the
  // deleted folders whose listings they continue, else listed in the lost-files
  // folder.
  int32_t SearchLooseDirectories();
  void ResumeDirectory(OpenDirectory open, uint32_t cluster);
  void ListLostCluster(uint32_t cluster);
  // `depth`: deleted subfolders scanned ahead of their parent's next cluster.
  int32_t ScanDirectory(uint32_t cluster, uint32_t depth = 0);
  int32_t WalkDirectory(DirectoryWalk& walk);
  void KeepOpenDirectory(const DirectoryWalk& walk, const ListedData& listed, std::optional<uint8_t> openChecksum);
  // The table gives `cluster` to a chain: in use, and its entry an end mark
  // or the next cluster.
  bool TableHoldsCluster(uint32_t cluster);
  // In use, and no entry of the table leads to it: the head of a chain.
  bool IsChainHead(uint32_t cluster);
  bool DotsName(uint32_t cluster, uint32_t parent, const std::vector<uint8_t>& sector) const;
  bool FitsDirectory(uint32_t folder, uint32_t parent, uint32_t cluster, bool isFirst);
  // The next cluster of a deleted directory whose chain was cleared: a free
  // cluster that reads as the rest of the directory, best one whose first
  // file's data begins where the data listed so far ends, or that goes on
  // with a long name left open; else the first one from the end of the data
  // listed after `cluster` on. 0: none.
  // `chainHeads`: clusters in use that no entry leads to are candidates too
  // (a live folder whose chain the table lost). Without `guess`, only a
  // cluster its files or its long name tell apart is taken: the others are
  // weighed later against every folder's, over the whole free space.
  uint32_t FindDirectoryContinuation(uint32_t cluster, const ListedData& listed,
                                     std::optional<uint8_t> openChecksum, uint32_t& readBudget,
                                     bool chainHeads, bool guess);
  // A free cluster that reads as directory entries without "." and ".." (a
  // later cluster of some deleted directory), as far as the search needs it.
  struct LooseDirectoryCluster {
    std::optional<uint8_t> leadChecksum;  // of the long name its first entry belongs to
    bool leadIsPart = false;              // its first entry is a long-name part
    // ...of a name begun in the cluster before it: it can only follow a
    // cluster that ends inside a long name.
    bool leadOpen = false;
    std::optional<uint32_t> firstFile;    // first cluster of its first file
    bool firstFileLowOnly = false;        // only the low word of firstFile is known
  };
  // What the search needs of a cluster's bytes that read as directory entries.
  LooseDirectoryCluster DescribeLooseCluster(const uint8_t* bytes, size_t length) const;
  // Whether a loose cluster's first file begins where a directory's data ends.
  static bool FollowsFiles(uint32_t candidate, const LooseDirectoryCluster& loose, const ListedData& listed);
  // Read once per scan: nullptr when the cluster does not read as one, or
  // cannot be read (`unreadable`).
  const LooseDirectoryCluster* ReadLooseCluster(uint32_t cluster, std::vector<uint8_t>& buffer, bool& unreadable);
  void WriteFileRecord(const ByteReader& entry, const std::string& name, const std::string& possibleName,
                       uint32_t parentId, uint64_t entrySector, bool uncertain);
  void MarkNeededFolders(uint32_t parentId);
  int32_t WriteFolderRecords();
  uint32_t ContentCheck(const std::string& name, uint32_t cluster);
  bool IsRootId(uint32_t cluster) const;
  // Children of the root are recorded under its first cluster.
  uint32_t FolderObjectId(const FoundItem* folder) const override {
    return folder ? folder->objectId : geometry_.rootCluster;
  }
  // One volume sector at absolute sector `sector` into `out` (bytesPerSector).
  bool ReadOneSector(uint64_t sector, std::vector<uint8_t>& out);
  int32_t RecoverOne(const FoundItem& item, const std::filesystem::path& path, RecoverQueue& queue) override;

  SectorDevice device_;
  uint64_t start_ = 0;         // area start, in the source's sectors
  uint64_t sectorCount_ = 0;   // area length, in the source's sectors
  uint16_t driveLetter_ = 0;
  uint32_t bytesPerSector_ = 512;
  FatGeometry geometry_;
  FatTable fat_;
  ScanReport report_;

  std::unordered_map<uint32_t, FolderInfo> folders_;
  std::deque<uint32_t> queue_;
  std::unordered_set<uint32_t> scanned_;
  std::unordered_set<uint32_t> directoryClusters_;  // clusters read as directories in this scan
  std::vector<bool> looseChecked_;  // free clusters read by the continuation search
  std::unordered_map<uint32_t, LooseDirectoryCluster> looseClusters_;
  std::unordered_set<uint32_t> looseUnreadable_;
  uint64_t subtreeEnd_ = 0;  // past the last cluster of the folder tree being scanned
  std::vector<OpenDirectory> openDirectories_;
  LooseSearchFacts looseFacts_;
  std::chrono::steady_clock::time_point lastTick_;
  int32_t tickStep_ = 0;
  std::vector<uint8_t> ledTo_;  // bit per cluster: some entry of the table leads to it
  bool ledToBuilt_ = false;
  std::vector<uint32_t> needed_;
  std::unordered_set<uint32_t> neededSet_;
  std::unordered_map<uint32_t, uint32_t> levelCache_;
  std::vector<uint8_t> bitmap_;  // bit i: cluster i + 2 allocated
  std::vector<uint8_t> unknown_;  // bit i: no copy of the table can read the entry of cluster i + 2
  uint64_t bitmapClusters_ = 0;
  bool bitmapTried_ = false;  // the findings' conditions asked for the bitmap

};

}  // namespace nuvarin
