// Document converters on real files: documents written by LibreOffice, a
// Ghostscript PDF, archives made by zip, 7z, tar and gzip, and hostile files
// that must end in a result within the time limit.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <fstream>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/archive_view.h"
#include "preview/child_process.h"
#include "preview/document_view.h"
#include "preview/office_converters.h"
#include "preview/pdf_view.h"
#include "tests/preview/preview_samples.h"
#include "tests/support/test_support.h"

namespace nuvarin::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Converters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(test::PreviewSamples(&error).empty()) << error;
  }
  // A sample copied into the scan-log folder, as the preview extracts it.
  fs::path Extracted(const std::string& sample, const std::string& as = {}) {
    return test::CopySample(sample, platform::ScanLogRoot(), as);
  }
  fs::path ListerFolder() const { return test::BuiltProgram("preview"); }
};

TEST_F(Converters, ConverterChosenByExtension) {
  struct Case {
    const char* name;
    DocumentKind kind;
  } cases[] = {
      {"Report.Final.DOCX", DocumentKind::kWord}, {"notes.rtf", DocumentKind::kWord},
      {"show.ppsx", DocumentKind::kPowerPoint},   {"table.csv", DocumentKind::kExcel},
      {"mail.msg", DocumentKind::kExcel},         {"paper.pdf", DocumentKind::kPdf},
      {"backup.7z", DocumentKind::kArchive},      {"disc.iso", DocumentKind::kArchive},
      {"photo.jpg", DocumentKind::kNone},         {"README", DocumentKind::kNone},
      {"archive.zipx", DocumentKind::kNone},      {"trailing.", DocumentKind::kNone},
  };
  for (const Case& c : cases) {
    std::string ext = ExtensionOf(c.name);
    EXPECT_EQ(DocumentKindOf(ext), c.kind) << c.name;
    EXPECT_EQ(CreateDocumentView(ext) != nullptr, c.kind != DocumentKind::kNone) << c.name;
  }
}

TEST_F(Converters, ArchivesAreListedAfterTheDashedLine) {
  // numbers.txt is `seq 1 20000`: 108894 bytes.
  struct Case {
    const char* sample;
    std::vector<std::string> lines;
  } cases[] = {
      {"files.zip", {"          11  first.txt", "      108894  folder/numbers.txt"}},
      {"files.7z", {"          11  first.txt", "      108894  folder/numbers.txt"}},
      {"files.tar.gz", {"          11  first.txt", "      108894  folder/numbers.txt"}},
      {"numbers.gz", {"       23893  numbers"}},
      {"bomb.zip", {"  1073741824  zeros.bin"}},
  };
  for (const Case& c : cases) {
    CZIP lister(ListerFolder());
    std::string text;
    auto start = Clock::now();
    ASSERT_EQ(lister.Convert(Extracted(c.sample), text), 0) << c.sample;
    EXPECT_LT(Clock::now() - start, 10s) << c.sample;
    EXPECT_EQ(text.rfind(kListingMarker, 0), 0u) << text;
    for (const auto& line : c.lines) EXPECT_NE(text.find(line + "\n"), std::string::npos) << c.sample << "\n" << text;
  }
}

TEST_F(Converters, WhatCannotBeListedGives87) {
  for (const char* sample : {"random.docx", "photo.jpg", "noise.mp3"}) {
    std::string text = "old";
    EXPECT_EQ(CZIP(ListerFolder()).Convert(Extracted(sample, "x.zip"), text), kErrInvalidParameter) << sample;
    EXPECT_TRUE(text.empty());
  }
}

TEST_F(Converters, ListerOutputIsReadFromTheMarkerOn) {
  // Stand-in listers: one prints no dashed line, one prints it across the
  // boundary of two pieces of output, one dies after the marker.
  struct Case {
    const char* script;
    int32_t result;
    const char* expect;
  } cases[] = {
      {"echo 'Archive: x'; echo '  12  a.txt'", kErrInvalidParameter, ""},
      {"head -c 4090 /dev/zero | tr '\\0' x; printf -- '-------------------\\n 1 b\\n'", 0,
       "-------------------\n 1 b\n"},
      {"echo junk; echo '-------------------'; echo ' 5 c'; kill -9 $$", 0, "-------------------\n 5 c\n"},
  };
  test::TempDir folder("lister");
  for (const Case& c : cases) {
    fs::path fake = folder / kArchiveLister;
    std::ofstream(fake) << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(fake, fs::perms::owner_all);
    std::string text;
    EXPECT_EQ(CZIP(folder.path()).Convert(Extracted("files.zip"), text), c.result) << c.script;
    EXPECT_EQ(text, c.expect) << c.script;
  }
}

TEST_F(Converters, HostileArchivesEndWithinTheTimeLimit) {
  // The tar's first entry claims 4 GiB of zeros: listing it means inflating
  // them all. What was listed before the limit is kept.
  CZIP lister(ListerFolder());
  lister.SetTimeLimit(3s);
  std::string text;
  auto start = Clock::now();
  EXPECT_EQ(lister.Convert(Extracted("bomb.tar.gz"), text), 0);
  EXPECT_LT(Clock::now() - start, 8s);
  EXPECT_NE(text.find("  4294967296  huge.bin\n"), std::string::npos) << text;
  EXPECT_TRUE(RunningChildren().empty());
}

TEST_F(Converters, PdfFirstPageBecomesThePicture) {
  CPDF pdf;
  std::string text;
  ASSERT_EQ(pdf.Convert(Extracted("document.pdf"), text), 0);
  EXPECT_EQ(pdf.PagePicture(), platform::ScanLogRoot() / "tmp.jpg");
  QImage page(QString::fromStdString(pdf.PagePicture().string()));
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(std::max(page.width(), page.height()), kPdfPageSide);
  // Portrait A4 or letter, black square on white.
  EXPECT_GT(page.height(), page.width());
  EXPECT_EQ(page.pixelColor(page.width() / 2, page.height() / 2).lightness(), 0);
  EXPECT_EQ(page.pixelColor(5, 5).lightness(), 255);
  EXPECT_FALSE(fs::exists(platform::ScanLogRoot() / "pdf.png"));
}

TEST_F(Converters, PdfThatRendersNothingLeavesNoPicture) {
  // Pictures of an earlier preview lie in the folder.
  for (const char* stale : {"tmp.jpg", "pdf.png"}) Extracted("photo.png", stale);
  for (const char* sample : {"random.docx", "noise.mp3"}) {
    CPDF pdf;
    std::string text;
    EXPECT_EQ(pdf.Convert(Extracted(sample, "broken.pdf"), text), kErrInvalidParameter) << sample;
    EXPECT_FALSE(fs::exists(platform::ScanLogRoot() / "tmp.jpg"));
    EXPECT_FALSE(fs::exists(platform::ScanLogRoot() / "pdf.png"));
  }
}

TEST_F(Converters, TruncatedPdfEndsInAResult) {
  CPDF pdf;
  pdf.SetTimeLimit(10s);
  std::string text;
  auto start = Clock::now();
  int32_t rc = pdf.Convert(Extracted("truncated.pdf"), text);
  EXPECT_TRUE(rc == 0 || rc == kErrInvalidParameter) << rc;
  EXPECT_LT(Clock::now() - start, 12s);
  EXPECT_EQ(fs::exists(pdf.PagePicture()), rc == 0);
}

TEST_F(Converters, WordDocumentsGiveTheirFirstCharacters) {
  for (const char* sample : {"letter.docx", "letter.rtf"}) {
    CWord word;
    std::string text;
    ASSERT_EQ(word.Convert(Extracted(sample), text), 0) << sample;
    EXPECT_EQ(text.rfind("Dear reader,\nthis letter was written to be found again.\nLine 1 of", 0), 0u) << text;
    QString chars = QString::fromStdString(text);
    EXPECT_EQ(chars.size(), static_cast<int>(kWordCharacters)) << sample;
  }
}

TEST_F(Converters, SpreadsheetGivesTheFirstTenByTenCells) {
  std::string expect;
  for (int r = 1; r <= 10; ++r) {
    for (int c = 1; c <= 10; ++c) {
      if (r == 2 && c == 2) {
        expect += "with, comma";
      } else if (r == 2 && c == 3) {
        expect += "say \"hi\"";
      } else {
        expect += "r" + std::to_string(r) + "c" + std::to_string(c);
      }
    }
  }
  CExcel excel;
  std::string text;
  ASSERT_EQ(excel.Convert(Extracted("grid.xlsx"), text), 0);
  EXPECT_EQ(text, expect);
}

TEST_F(Converters, PresentationGivesTheShapesOfTheFirstTwentySlides) {
  std::string expect;
  for (int i = 1; i <= 20; ++i) expect += "Slide " + std::to_string(i) + " title\nBody " + std::to_string(i) + "\n";
  CPPT ppt;
  std::string text;
  ASSERT_EQ(ppt.Convert(Extracted("deck.pptx"), text), 0);
  EXPECT_EQ(text, expect);
}

TEST_F(Converters, HostileDocumentsEndWithinTheTimeLimit) {
  struct Case {
    const char* sample;
    const char* as;
    std::chrono::seconds within;
  } cases[] = {
      // Not a zip container at all: refused before any office program starts.
      {"random.docx", "random.docx", 1s},
      {"random.docx", "random.pptx", 1s},
      // A zip cut short: whatever LibreOffice makes of it, in time.
      {"truncated.docx", "truncated.docx", 60s},
  };
  for (const Case& c : cases) {
    auto view = CreateDocumentView(ExtensionOf(c.as));
    ASSERT_TRUE(view);
    view->SetTimeLimit(40s);
    std::string text;
    auto start = Clock::now();
    int32_t rc = view->Convert(Extracted(c.sample, c.as), text);
    EXPECT_LT(Clock::now() - start, c.within) << c.as;
    if (rc != 0) {
      EXPECT_TRUE(text.empty());
    }
    EXPECT_TRUE(RunningChildren().empty());
  }
}

TEST_F(Converters, OfficeTimeLimitAndCancelEndOnlyThatConversion) {
  CWord word;
  word.SetTimeLimit(300ms);
  std::string text;
  auto start = Clock::now();
  EXPECT_EQ(word.Convert(Extracted("letter.docx"), text), kErrInvalidParameter);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(RunningChildren().empty());

  CExcel excel;
  start = Clock::now();
  excel.SetCancel([&] { return Clock::now() - start > 300ms; });
  EXPECT_EQ(excel.Convert(Extracted("grid.xlsx"), text), kCancelCode);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(RunningChildren().empty());
}

}  // namespace
}  // namespace nuvarin::preview
