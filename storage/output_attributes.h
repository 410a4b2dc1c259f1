// What recovered files keep of the originals, and who owns them: each file
// gets the modification and access times of its finding (a finding without
// times keeps the time of its recovery), folders that stand for found folders
// get theirs once everything inside is written, and when the program runs
// through sudo everything written under the output folder is given to the
// user who ran sudo, so that it can be opened and deleted without root.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "storage/found_item.h"
#include "storage/recovery_engine.h"

namespace nuvarin {

struct OutputOwner {
  bool set = false;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// The sudo user when the program runs as root through sudo; none otherwise.
OutputOwner OutputOwnerFromEnvironment();

class OutputAttributes {
 public:
  // `root` is the output folder; it is given to the owner too when this
  // program created it.
  OutputAttributes(std::filesystem::path root, OutputOwner owner, bool rootCreated);

  // A file written for `item` (also one that failed halfway: the owner
  // applies to whatever is on disk): its times and owner, and the owner of
  // every folder between the root and the file.
  void FileWritten(const std::filesystem::path& path, const FoundItem& item);
  // Any other file or folder written under (or for) the output: the owner.
  void Written(const std::filesystem::path& path);
  // The output folder `folder` stands for the found folders along
  // `folderPath` ("a/b/"): each output folder gets its found folder's times
  // at Finish. The found folders are looked up through the engine's
  // ReadFolder from the volume's root, once per folder.
  void FoldersFound(IFileRecoveryParse& engine, const std::string& folderPath,
                    const std::filesystem::path& folder);
  // Sets the folders' times, deepest first (writing into a folder changes
  // its times, so this comes after every file is written).
  void Finish();

  // Count of times or owners that could not be set (the last error kept).
  uint64_t Failures() const { return failures_; }
  int32_t LastError() const { return lastError_; }

 private:
  void Own(const std::filesystem::path& path);
  void Note(int32_t rc);
  std::filesystem::path root_;
  OutputOwner owner_;
  std::set<std::string> owned_;                    // folders already given to the owner
  std::map<std::string, FoundItem> folderTimes_;   // output folder -> its found folder
  // Found folders by engine and folder path ("a/b/"); a path with no folder
  // finding maps to an item with no name.
  std::map<std::pair<const void*, std::string>, FoundItem> lookups_;
  uint64_t failures_ = 0;
  int32_t lastError_ = 0;
};

}  // namespace nuvarin
