// Office documents are converted by LibreOffice in headless mode, run as a
// child process: with a profile folder of this program's own (a LibreOffice
// the user has open is neither used nor disturbed), into a private temporary
// folder, ended when its time is up.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace nuvarin::preview {

// The profile folder the converters give LibreOffice (under the per-user
// data folder of this program).
std::filesystem::path OfficeProfileFolder();

// "file://" URL of a local path, with every byte outside the unreserved set
// percent-encoded.
std::string FileUrl(const std::filesystem::path& path);

// A fresh hidden folder inside `parent`, removed with its content.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::filesystem::path& parent);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool Ok() const { return !path_.empty(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct OfficeRun {
  std::chrono::milliseconds timeLimit;
  std::function<bool()> cancelled;
};

// Converts `input` with LibreOffice's --convert-to `target` (for example
// "txt:Text (encoded):UTF8"). LibreOffice works on a link or copy of the input
// in `scratch` and writes there. 0 with `output` set to the file it wrote;
// -9527 when cancelled; 87 when it wrote nothing (also after the time limit);
// 2 when LibreOffice is not installed.
int32_t RunOfficeConversion(const std::filesystem::path& input, std::string_view extension,
                            const std::string& target, const ScratchFolder& scratch, const OfficeRun& run,
                            std::filesystem::path& output);

// True when the first bytes of `input` can be a document of this extension
// (the zip container of the XML formats, the compound file of the older
// binary formats, "{\rtf"); extensions without a fixed header pass.
bool LooksLikeOfficeFile(const std::filesystem::path& input, std::string_view extension);

}  // namespace nuvarin::preview
