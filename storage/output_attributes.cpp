/*
 * Gives recovered output its owner and the times of its findings. When an owner is set, Written
 * hands each folder between the root and a path to the owner once, remembered in owned_, and then
 * the path itself; FileWritten also sets the item's times. FoldersFound resolves a found folder
 * path level by level through the engine's ReadFolder, caching each lookup per engine, and records
 * which found folder each output folder takes its times from. Finish applies those times deepest
 * first, and every failure is counted through Note.
 */
#include "storage/output_attributes.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "storage/recovered_output.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// A found folder path never has more levels than this.
constexpr size_t kMaxFolderLevels = 4096;

// Paths are compared in normal form, so "a/./b" and "a/b" share one entry.
std::string Key(const fs::path& p) { return p.lexically_normal().string(); }

}  // namespace

OutputOwner OutputOwnerFromEnvironment() {
  OutputOwner o;
  o.set = platform::SudoUser(o.uid, o.gid);
  return o;
}

OutputAttributes::OutputAttributes(fs::path root, OutputOwner owner, bool rootCreated)
    : root_(std::move(root)), owner_(owner) {
  if (rootCreated) Own(root_);
  owned_.insert(Key(root_));
}

void OutputAttributes::Note(int32_t rc) {
  if (rc == kOk) return;
  ++failures_;
  lastError_ = rc;
}

void OutputAttributes::Own(const fs::path& path) {
  if (owner_.set) Note(platform::SetOwner(path, owner_.uid, owner_.gid));
}

void OutputAttributes::Written(const fs::path& path) {
  // The folders from the root down to the path's own folder, then the path.
  const fs::path relative = path.lexically_normal().lexically_relative(root_.lexically_normal());
  // A path outside the root (its relative form starts with "..") or the root itself gets no folder
  // walk, only its own owner.
  if (!relative.empty() && *relative.begin() != "..") {
    fs::path folder = root_;
    // The loop stops before the last component: for root/a/b/f.txt, root/a and root/a/b are owned
    // here, then f.txt below.
    for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end(); ++it) {
      folder /= *it;
      if (owned_.insert(Key(folder)).second) Own(folder);
    }
  }
  Own(path);
}

void OutputAttributes::FileWritten(const fs::path& path, const FoundItem& item) {
  std::error_code ec;
  // When nothing is at the path, not even a broken link, the file gets neither an owner nor times.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  Written(path);
  const uint64_t modification = item.modificationTime, access = item.accessTime;
  if (modification != 0 || access != 0) Note(platform::SetFileTimes(path, modification, access));
}

void OutputAttributes::FoldersFound(IFileRecoveryParse& engine, const std::string& folderPath,
                                    const fs::path& folder) {
  std::vector<std::string> names;
  size_t start = 0;
  // Empty parts from leading or repeated slashes are skipped, so "/a//b/" gives a and b.
  while (start < folderPath.size() && names.size() < kMaxFolderLevels) {
    size_t slash = folderPath.find('/', start);
    if (slash == std::string::npos) slash = folderPath.size();
    if (slash > start) names.push_back(folderPath.substr(start, slash - start));
    start = slash + 1;
  }
  // The output folders for the names, deepest last.
  std::vector<fs::path> outputs(names.size());
  fs::path out = folder;
  // Walks up from `folder`: with names a and b and folder out/x/y, b maps to out/x/y and a to
  // out/x.
  for (size_t i = names.size(); i-- > 0;) {
    outputs[i] = out;
    out = out.parent_path();
  }
  const FoundItem* parent = nullptr;
  std::string prefix;
  std::vector<FoundItem> children;
  for (size_t depth = 0; depth < names.size(); ++depth) {
    prefix += names[depth] + "/";
    auto key = std::make_pair(static_cast<const void*>(&engine), prefix);
    auto it = lookups_.find(key);
    if (it == lookups_.end()) {
      FoundItem found{};
      // Depth 0 reads the root with a null parent. Below it, a level whose lookup found nothing
      // stops the search, and the deeper paths are cached as not found too.
      bool parentKnown = depth == 0 || (parent && parent->name[0] != '\0');
      children.clear();
      if (parentKnown && engine.ReadFolder(parent, static_cast<uint32_t>(depth), children) == kOk) {
        for (const FoundItem& child : children) {
          if (child.isFolder && child.Name() == names[depth]) {
            found = child;
            break;
          }
        }
      }
      it = lookups_.emplace(key, found).first;
    }
    parent = &it->second;
    if (parent->name[0] != '\0') folderTimes_[Key(outputs[depth])] = *parent;
  }
}

void OutputAttributes::Finish() {
  std::vector<std::pair<std::string, const FoundItem*>> folders;
  for (const auto& [path, item] : folderTimes_) folders.emplace_back(path, &item);
  // Deepest first: setting a folder's times never disturbs those below it,
  // and nothing is written into a folder after its times are set.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::count(a.first.begin(), a.first.end(), '/') > std::count(b.first.begin(), b.first.end(), '/');
  });
  for (const auto& [path, item] : folders) {
    std::error_code ec;
    // An output folder that is no longer a directory, or is now a link, is skipped.
    if (!fs::is_directory(fs::symlink_status(path, ec))) continue;
    const uint64_t modification = item->modificationTime, access = item->accessTime;
    if (modification != 0 || access != 0) Note(platform::SetFileTimes(path, modification, access));
  }
  folderTimes_.clear();
}

}  // namespace nuvarin
