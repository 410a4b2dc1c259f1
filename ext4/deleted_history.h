// What the volume's history says about removed files: the journal's older
// copies of inode tables and directory blocks, and the slack of the live
// directory blocks. For each removed file or folder it finds the newest copy
// of its inode in which it was still in use, the name and folder it had, and
// where its data lies.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ext4/ext4_volume.h"
#include "ext4/extent_tree.h"
#include "ext4/inode.h"
#include "ext4/journal_walk.h"

namespace nuvarin::ext4 {

struct DeletedItem {
  uint32_t inode = 0;
  uint32_t generation = 0;
  Inode meta;                 // the copy in use
  std::vector<uint8_t> raw;   // its bytes
  uint64_t copyBlock = 0;     // the journal block that holds the copy
  uint32_t copyOffset = 0;    // the inode's offset in it
  std::string name;           // empty when no directory block names it any more
  uint32_t parent = 0;        // the folder (inode) the name was in
  // The name, folder or data may belong to another use of the same inode:
  // recovering it is a guess.
  bool doubt = false;
  std::vector<Extent> extents;  // for files
  bool extentsComplete = true;
  bool isInline = false;
  std::vector<uint8_t> inlineData;
};

// A folder on the way from the root to a removed item.
struct FolderFacts {
  std::string name;
  uint32_t parent = 0;
  bool deleted = false;
  bool named = false;  // its name and parent are known
};

struct HistoryStats {
  bool journalRead = false;
  bool externalJournal = false;
  uint64_t transactions = 0;
  uint64_t copies = 0;
  uint64_t badCopies = 0;
  uint64_t snapshots = 0;     // inodes in use in the journal's copies
  uint64_t directoryCopies = 0;
  uint64_t liveFolders = 0;
};

struct DeletedHistory {
  std::vector<DeletedItem> items;
  std::unordered_map<uint32_t, FolderFacts> folders;
  HistoryStats stats;
};

struct HistoryLimits {
  JournalLimits journal;
  uint64_t maxLiveFolders = uint64_t{1} << 22;
  uint64_t maxFolderBlocks = uint64_t{1} << 18;       // blocks of one folder
  uint64_t maxTotalFolderBlocks = uint64_t{1} << 24;  // of all folders together
  uint64_t maxEntries = uint64_t{1} << 24;       // names kept from old copies
};

// `progress` gets 0..100 and may stop the work by answering non-zero (the
// answer is returned). Reads only; the volume's replay map is set when its
// journal was left unreplayed.
int32_t FindDeletedItems(Volume& volume, const HistoryLimits& limits, DeletedHistory& out,
                         JournalProgress progress = nullptr, void* context = nullptr);

}  // namespace nuvarin::ext4
