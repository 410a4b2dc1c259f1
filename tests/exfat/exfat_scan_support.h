// Scanning exFAT volumes in the tests: an engine opened on bytes in memory or
// on an image file, the tree it logged, the bytes it recovers.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exfat/fast_exfat_recovery.h"
#include "storage/scan_log_index.h"
#include "tests/exfat/exfat_image.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {

// Every record reachable from the root through ReadFolder, by path
// ("Docs/Work/" for a folder, "Docs/Work/a.txt" for a file).
inline std::map<std::string, FoundItem> WalkTree(IFileRecoveryParse& engine) {
  std::map<std::string, FoundItem> out;
  struct Pending {
    std::unique_ptr<FoundItem> folder;
    uint32_t depth;
    std::string path;
  };
  std::vector<Pending> stack;
  stack.push_back({nullptr, 0, ""});
  size_t guard = 0;
  while (!stack.empty() && ++guard < 100000) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    std::vector<FoundItem> children;
    (void)engine.ReadFolder(p.folder.get(), p.depth, children);
    for (const FoundItem& child : children) {
      std::string path = p.path + std::string(child.Name()) + (child.isFolder ? "/" : "");
      if (out.count(path)) continue;
      out[path] = child;
      if (child.isFolder) stack.push_back({std::make_unique<FoundItem>(child), p.depth + 1, path});
    }
  }
  return out;
}

// Opens the engine on `bytes` held in memory and scans into a fresh scan
// folder (two scans in one minute would otherwise share a log name).
inline int32_t ScanMemory(CFastExfatRecovery& engine, std::vector<uint8_t> bytes, uint32_t sectorSize = 512) {
  SectorDevice device;
  EXPECT_EQ(OpenMemoryImage(std::move(bytes), sectorSize, device), 0);
  engine.SetLogFolder(ScanLogIndex::Instance().NewScanFolder());
  const uint64_t sectors = device.sectorCount;
  int32_t rc = engine.OpenDevice(std::move(device), 0, sectors, 1);
  return rc != 0 ? rc : engine.OpenLog(nullptr);
}

inline int32_t ScanImage(IFileRecoveryParse& engine, const std::filesystem::path& image) {
  SetEngineLogFolder(engine, ScanLogIndex::Instance().NewScanFolder());
  int32_t rc = engine.OpenImage(image, 1);
  return rc != 0 ? rc : engine.OpenLog(nullptr);
}

// The recovered bytes of one file finding (empty when recovery failed).
inline std::vector<uint8_t> RecoverBytes(IFileRecoveryParse& engine, const FoundItem& item, int32_t* result = nullptr) {
  TempDir dir("exfatrec");
  const auto path = dir / "out";
  const int32_t rc = engine.RecoverItem(&item, path, 0);
  if (result) *result = rc;
  return std::filesystem::exists(path) ? ReadFile(path) : std::vector<uint8_t>();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace nuvarin::test
