// What the panel is given for each kind of prepared finding: pictures decoded
// apart from the program (RAW previews included), document text, the PDF's
// first page, dumps when a converter fails, notes for undecodable pictures,
// media left to the player; and the dump and hex texts themselves.
#include <gtest/gtest.h>

#include <QColor>
#include <fstream>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/byte_dump.h"
#include "preview/preview_result.h"
#include "tests/preview/preview_samples.h"
#include "tests/support/test_support.h"

namespace nuvarin::preview {
namespace {

namespace fs = std::filesystem;

// A break follows each full 1024 characters and the end, and the two coincide when the size is a
// multiple of 1024. For example, 1025 bytes give 2 breaks, 1024 give 1, and an empty dump gives
// none.
TEST(ByteDump, LineBreakAfterEvery1024CharactersAndAtTheEnd) {
  struct Case {
    size_t size;
    int breaks;
  } cases[] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {3072, 3}, {3073, 4}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.size, 'a');
    QString dump = TextDump(bytes.data(), bytes.size());
    EXPECT_EQ(dump.count(QStringLiteral("\r\n")), c.breaks) << c.size;
    EXPECT_EQ(static_cast<size_t>(dump.size()), c.size + 2 * c.breaks) << c.size;
    for (size_t line = 1; line <= c.size / 1024; ++line) {
      qsizetype at = static_cast<qsizetype>(line * 1026 - 2);
      EXPECT_EQ(dump.mid(at, 2).toStdString(), "\r\n") << c.size << " at " << at;
    }
  }
}

TEST(ByteDump, BytesBecomeTheirCharacters) {
  const uint8_t bytes[] = {'P', 'K', 0, 3, 0xE9, 0xFF, '\n'};
  // A zero byte shows as '.', other bytes become the character of the same code point, a newline
  // byte stays, and the closing "\r\n" follows.
  EXPECT_EQ(TextDump(bytes, sizeof(bytes)), QString::fromUtf16(u"PK.\u0003\u00E9\u00FF\n\r\n"));
  std::vector<uint8_t> row(20);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(0x3A + i);
  row[0] = 0;
  // Rows of 16 bytes in two groups of eight; the short last row is padded so its text column lines
  // up, and the zero byte shows as '.' there.
  EXPECT_EQ(HexDump(row.data(), row.size()).toStdString(),
            "00000000  00 3B 3C 3D 3E 3F 40 41  42 43 44 45 46 47 48 49  .;<=>?@ABCDEFGHI\n"
            "00000010  4A 4B 4C 4D                                       JKLM\n");
}

class PanelPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(test::PreviewSamples(&error).empty()) << error;
  }
  // A result as the extraction leaves it: the sample written where the
  // engine puts a finding of this name.
  std::unique_ptr<PreviewResult> Extracted(const std::string& sample, const std::string& findingName,
                                           const std::string& fileName) {
    // Copies the sample into the scan-log folder under fileName. For an extension with a document
    // kind, it sets the document and pdf flags and creates the converter that FinishPreview runs.
    auto result = std::make_unique<PreviewResult>();
    result->finding.SetName(findingName);
    result->tempPath = test::CopySample(sample, platform::ScanLogRoot(), fileName);
    result->extractResult = 0;
    std::string ext = ExtensionOf(findingName);
    if (DocumentKindOf(ext) != DocumentKind::kNone) {
      result->document = true;
      result->pdf = ext == "pdf";
      result->converter = CreateDocumentView(ext);
    }
    return result;
  }
  // The first n bytes, or the whole file when it is shorter.
  static std::vector<uint8_t> Head(const fs::path& file, size_t n) {
    auto bytes = test::ReadFile(file);
    bytes.resize(std::min(n, bytes.size()));
    return bytes;
  }
};

TEST_F(PanelPlans, PicturesAreDecodedOrNoted) {
  struct Case {
    const char* sample;
    const char* finding;
    int width;  // 0: undecodable, MSG0905
  } cases[] = {
      {"photo.jpg", "holiday.jpg", 320},
      {"photo.png", "logo.png", 96},
      {"photo.tif", "scan.tif", 96},
      {"camera.nef", "DSC_0001.NEF", 160},
      {"corrupt.jpg", "broken.jpg", 0},
      {"random.docx", "noise.png", 0},
  };
  for (const Case& c : cases) {
    // Every case is written as "tmp.jpg", so a PNG, TIFF or NEF decodes from its content and not
    // from the file name.
    auto result = Extracted(c.sample, c.finding, "tmp.jpg");
    // An empty stop query: nothing asks the preparation to stop.
    FinishPreview(*result, {});
    if (c.width == 0) {
      EXPECT_EQ(result->plan.kind, PanelKind::kNote) << c.finding;
      EXPECT_STREQ(result->plan.noteKey, "MSG0905");
    } else {
      ASSERT_EQ(result->plan.kind, PanelKind::kPicture) << c.finding;
      EXPECT_EQ(result->plan.picture.width(), c.width) << c.finding;
    }
  }
  // The camera's own preview, not the sensor data: red left, blue right.
  auto raw = Extracted("camera.nef", "DSC_0001.NEF", "tmp.jpg");
  FinishPreview(*raw, {});
  ASSERT_EQ(raw->plan.kind, PanelKind::kPicture);
  // The 160-pixel-wide preview is sampled at x 10 and x 150, one point in each coloured half.
  EXPECT_EQ(raw->plan.picture.pixelColor(10, 60), QColor(220, 30, 30));
  EXPECT_EQ(raw->plan.picture.pixelColor(150, 60), QColor(30, 30, 220));
}

TEST_F(PanelPlans, DocumentsShowTextOrPageOrTheirFirstBytes) {
  auto pdf = Extracted("document.pdf", "report.pdf", "report.pdf");
  FinishPreview(*pdf, {});
  ASSERT_EQ(pdf->plan.kind, PanelKind::kPicture);
  EXPECT_GT(pdf->plan.picture.height(), pdf->plan.picture.width());

  auto archive = Extracted("files.zip", "backup.zip", "backup.zip");
  FinishPreview(*archive, {});
  ASSERT_EQ(archive->plan.kind, PanelKind::kText);
  EXPECT_NE(archive->plan.text.find("folder/numbers.txt"), std::string::npos);
  // The converter is released once its text is taken.
  EXPECT_FALSE(archive->converter);  // done with

  // Converters that fail: the first 8192 bytes of the file.
  for (auto [sample, name] : {std::pair{"random.docx", "letter.docx"}, std::pair{"random.docx", "paper.pdf"},
                              std::pair{"photo.jpg", "photos.7z"}}) {
    // Random bytes and a JPEG named ".7z" make the converters fail; the fallback dump is the
    // file's first kDocumentDumpBytes bytes.
    auto failed = Extracted(sample, name, name);
    FinishPreview(*failed, {});
    ASSERT_EQ(failed->plan.kind, PanelKind::kDump) << name;
    EXPECT_EQ(failed->plan.dump, Head(test::PreviewSamples() / sample, kDocumentDumpBytes)) << name;
  }
}

TEST_F(PanelPlans, BufferMediaAndCancel) {
  // Kept in memory: the bytes the engine put into the buffer.
  PreviewResult inMemory;
  inMemory.finding.SetName("notes.txt");
  inMemory.extractResult = 0;
  // Only the first `filled` bytes count, so the dump is 3000 bytes, not the buffer's size.
  inMemory.filled = 3000;
  // The cast wraps at 256, so byte 2999 holds 2999 mod 256; the check uses the same cast.
  for (uint32_t i = 0; i < inMemory.filled; ++i) inMemory.buffer[i] = static_cast<uint8_t>(i);
  FinishPreview(inMemory, {});
  ASSERT_EQ(inMemory.plan.kind, PanelKind::kDump);
  EXPECT_EQ(inMemory.plan.dump.size(), 3000u);
  EXPECT_EQ(inMemory.plan.dump[2999], static_cast<uint8_t>(2999));

  fs::path video;
  {
    auto media = Extracted("tune.mp3", "song.mp3", "tmp.avi");
    // Set by hand, because Extracted sets only the document flags.
    media->media = media->audio = true;
    video = media->tempPath;
    FinishPreview(*media, {});
    EXPECT_EQ(media->plan.kind, PanelKind::kMedia);
  }
  // The media file outlives both FinishPreview and the result itself.
  EXPECT_TRUE(fs::exists(video)) << "the player may still be playing it";

  fs::path picture;
  {
    auto cancelled = Extracted("photo.jpg", "holiday.jpg", "tmp.jpg");
    picture = cancelled->tempPath;
    // The cancel code as the extraction's result leaves nothing to show, and the picture file is
    // gone afterwards.
    cancelled->extractResult = kCancelCode;
    FinishPreview(*cancelled, {});
    EXPECT_EQ(cancelled->plan.kind, PanelKind::kNothing);
    auto stopped = Extracted("letter.docx", "letter.docx", "letter.docx");
    // A stop query answering true also ends in nothing to show, and the document's file is
    // removed.
    FinishPreview(*stopped, [] { return true; });
    EXPECT_EQ(stopped->plan.kind, PanelKind::kNothing);
  }
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_FALSE(fs::exists(platform::ScanLogRoot() / "letter.docx"));
}

}  // namespace
}  // namespace nuvarin::preview
