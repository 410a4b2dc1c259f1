// ext4 volumes written through the kernel's driver (tests/fixtures/
// ext4_kernel_volume.sh), built once per kind into a cache under the build
// tree and shared by the test programs, which take turns through a lock;
// rebuilt when the scripts change. Tests only read them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace nuvarin::test {

struct ManifestFile {
  bool removed = false;
  std::string md5;
  uint64_t size = 0;
  std::string path;  // from the volume's root, "/" between folders
};

class KernelVolume {
 public:
  // kind: "plain" or "inline" (see the script).
  explicit KernelVolume(const std::string& kind) {
    for (const char* tool : {"mkfs.ext4", "mount", "flock", "python3", "convert"}) {
      if (!HaveTool(tool)) {
        log_ = std::string("missing tool: ") + tool;
        return;
      }
    }
    const std::filesystem::path base = std::filesystem::path(NUVARIN_EXT4_FIXTURE_CACHE) / kind;
    std::filesystem::create_directories(base);
    image_ = base / (kind + ".img");
    const std::filesystem::path manifest = base / "manifest.txt";
    const std::string script = ShellQuote(FixtureScript("ext4_kernel_volume.sh").string());
    const std::string content = ShellQuote(FixtureScript("ext4_volume_content.py").string());
    const std::string b = ShellQuote(base.string());
    CommandResult r = RunCommand(
        "flock " + b + "/lock bash -c " +
        ShellQuote("cat " + script + " " + content + " > " + b + "/now && if ! cmp -s " + b + "/now " + b +
                   "/stamp; then rm -f " + b + "/stamp && bash " + script + " " + kind + " " +
                   ShellQuote(image_.string()) + " " + ShellQuote(manifest.string()) + " >/dev/null && mv " + b +
                   "/now " + b + "/stamp; fi"));
    log_ = r.output;
    ok_ = r.exitCode == 0 && std::filesystem::exists(image_);
    std::vector<uint8_t> bytes = ReadFile(manifest);
    std::string text(bytes.begin(), bytes.end());
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      std::vector<std::string> f;
      size_t at = 0;
      for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) f.push_back(line.substr(at, tab - at));
      f.push_back(line.substr(at));
      if (f.size() != 4) continue;
      files_.push_back({f[0] == "removed", f[1], std::stoull(f[2]), f[3]});
    }
  }
  bool ok() const { return ok_ && !files_.empty(); }
  const std::string& log() const { return log_; }
  const std::filesystem::path& image() const { return image_; }
  const std::vector<ManifestFile>& files() const { return files_; }
  std::vector<ManifestFile> Removed() const {
    std::vector<ManifestFile> out;
    for (const ManifestFile& f : files_)
      if (f.removed) out.push_back(f);
    return out;
  }

 private:
  std::filesystem::path image_;
  std::vector<ManifestFile> files_;
  bool ok_ = false;
  std::string log_;
};

}  // namespace nuvarin::test
