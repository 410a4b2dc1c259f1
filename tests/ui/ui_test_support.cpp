/*
 * Provides file helpers for the UI tests: writing and reading whole files as raw bytes, and
 * finding or copying the shipped config, language and help files from the source tree's app folder
 * into a test folder.
 */
#include "tests/ui/ui_test_support.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace nuvarin::test {

void WriteText(const fs::path& path, const std::string& text) {
  // Parent folders are created first, so a write into a fresh temporary path does not fail.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

fs::path ShippedLanguageFile(const std::string& name) {
  return fs::path(NUVARIN_SOURCE_DIR) / "app" / "Languages" / (name + ".ini");
}

void CopyShippedLanguages(const fs::path& folder) {
  const fs::path source = fs::path(NUVARIN_SOURCE_DIR) / "app";
  fs::create_directories(folder / "Languages");
  // Overwriting lets the copy run again into the same folder without throwing.
  fs::copy_file(source / "config.ini", folder / "config.ini", fs::copy_options::overwrite_existing);
  for (const char* sub : {"Languages", "help"}) {
    fs::create_directories(folder / sub);
    for (const auto& entry : fs::directory_iterator(source / sub)) {
      // Only the files directly inside each folder are copied; subfolders are not descended into.
      fs::copy_file(entry.path(), folder / sub / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  }
}

}  // namespace nuvarin::test
