#include "tests/preview/preview_samples.h"

#include <mutex>

#include "tests/support/test_support.h"

namespace nuvarin::test {

namespace fs = std::filesystem;

fs::path PreviewSamples(std::string* error) {
  static std::once_flag once;
  static fs::path folder;
  static std::string failure;
  std::call_once(once, [] {
    fs::path target = BuiltProgram("test-data/preview-samples");
    auto made = RunCommand(FixtureScript("preview_make_samples.sh").string() + " " + ShellQuote(target.string()));
    if (made.exitCode == 0) {
      folder = target;
    } else {
      failure = made.output;
    }
  });
  if (error) *error = failure;
  return folder;
}

fs::path CopySample(const std::string& name, const fs::path& folder, const std::string& as) {
  fs::path to = folder / (as.empty() ? name : as);
  fs::create_directories(folder);
  fs::copy_file(PreviewSamples() / name, to, fs::copy_options::overwrite_existing);
  return to;
}

}  // namespace nuvarin::test
