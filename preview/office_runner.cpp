/*
 * Runs LibreOffice headless as a child process to convert one document inside a scratch folder,
 * with a user profile of this program's own. ScratchFolder makes and later removes a uniquely
 * named folder; RunOfficeConversion links or copies the input into it, runs soffice through
 * RunChild with the caller's time limit and cancel check, and returns the first file written to
 * its out folder. LooksLikeOfficeFile checks leading bytes before a conversion is tried.
 */
#include "preview/office_runner.h"

#include <stdlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/child_process.h"
#include "storage/file_type_groups.h"

namespace nuvarin::preview {

namespace fs = std::filesystem;

fs::path OfficeProfileFolder() { return platform::UserDataFolder() / "Nuvarin Data Recovery" / "OfficeProfile"; }

std::string FileUrl(const fs::path& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

ScratchFolder::ScratchFolder(const fs::path& parent) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  std::string pattern = (parent / ".convert-XXXXXX").string();
  // mkdtemp replaces XXXXXX with a unique name and creates the folder; on failure path_ stays
  // empty and nothing is removed later.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) platform::RemoveTree(path_);
}

int32_t RunOfficeConversion(const fs::path& input, std::string_view extension, const std::string& target,
                            const ScratchFolder& scratch, const OfficeRun& run, fs::path& output) {
  output.clear();
  if (!scratch.Ok()) return kErrPathNotFound;
  // LibreOffice leaves lock files beside what it opens and trusts the name it
  // is given: it gets a link (or copy) with a plain name in the scratch folder.
  std::error_code ec;
  fs::path source = scratch.Path() / ("document." + std::string(extension));
  // A hard link fails across file systems, among other cases; the copy covers those.
  fs::create_hard_link(input, source, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(input, source, ec);
    if (ec) return ErrnoToCode(ec.value());
  }
  fs::path outFolder = scratch.Path() / "out";
  fs::create_directories(outFolder, ec);

  fs::path profile = OfficeProfileFolder();
  ChildOptions options;
  options.arguments = {"soffice",
                       "--headless",
                       "--invisible",
                       "--nologo",
                       "--norestore",
                       "--nolockcheck",
                       "--nodefault",
                       "-env:UserInstallation=" + FileUrl(profile),
                       "--convert-to",
                       target,
                       "--outdir",
                       outFolder.string(),
                       source.string()};
  RunLimits limits;
  limits.timeLimit = run.timeLimit;
  limits.cancelled = run.cancelled;
  limits.outputLimit = 64 * 1024;
  RunResult result = RunChild(options, limits);
  if (result.startError != kOk) return result.startError;
  // Cancellation and time-out both return before the out folder is searched, so a file from an
  // ended run is never handed on.
  if (result.cancelled) return kCancelCode;
  if (result.timedOut) {
    // An office process ended in the middle of its start can leave a profile
    // it cannot use again: the next conversion makes a new one.
    platform::RemoveTree(profile);
    return kErrInvalidParameter;
  }
  // The first regular file found is the result; an empty out folder means the conversion produced
  // nothing.
  for (const auto& entry : fs::directory_iterator(outFolder, ec)) {
    if (entry.is_regular_file(ec)) {
      output = entry.path();
      return kOk;
    }
  }
  return kErrInvalidParameter;
}

bool LooksLikeOfficeFile(const fs::path& input, std::string_view extension) {
  static const char kZip[] = "PK\x03\x04";
  static const char kCompound[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  static const char kRtf[] = "{\\rtf";
  struct Rule {
    const char* extensions;
    const char* magic;
    size_t length;
  };
  static const std::array<Rule, 3> kRules = {{
      {"*.docx|*.dotx|*.docm|*.dotm|*.odt|*.pptx|*.pptm|*.ppsx|*.ppsm|*.odp|*.xlsx|*.xlsm|*.vsdx|*.vsdm", kZip, 4},
      {"*.doc|*.dot|*.ppt|*.pps|*.vsd|*.pub|*.mpp|*.msg", kCompound, 8},
      {"*.rtf", kRtf, 5},
  }};
  for (const Rule& rule : kRules) {
    // The first rule whose list holds the extension decides; extensions in no rule, such as csv or
    // xls, pass without a check.
    if (!ListHasExtension(rule.extensions, extension)) continue;
    char head[8] = {};
    std::ifstream in(input, std::ios::binary);
    in.read(head, static_cast<std::streamsize>(rule.length));
    // A file shorter than the signature fails, as does one whose first bytes differ.
    return in.gcount() == static_cast<std::streamsize>(rule.length) && std::memcmp(head, rule.magic, rule.length) == 0;
  }
  return true;
}

}  // namespace nuvarin::preview
