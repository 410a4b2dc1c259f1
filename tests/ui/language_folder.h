// A private copy of the shipped language files for one test program, made
// before the first test runs and used by LanguageTable::Instance().
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "language/language_table.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

namespace nuvarin::test {

class LanguageFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("ui-lang");
    CopyShippedLanguages(dir_->path());
    app::LanguageTable::UseFolder(Q(dir_->path()));
  }
  static const std::filesystem::path& Path() { return dir_->path(); }

 private:
  static inline std::unique_ptr<TempDir> dir_;
};

}  // namespace nuvarin::test
