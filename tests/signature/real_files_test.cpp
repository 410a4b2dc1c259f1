// Files written by real tools, laid out at sector boundaries in a raw image
// with gaps of zeros and of random bytes, found by a deep scan of the image and
// recovered through RecoverItem: each carved file must equal its source, or
// (where the rule runs on to a stop sector) start with it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "signature/carve_state.h"
#include "signature/file_type_recovery.h"
#include "storage/scan_log_index.h"
#include "tests/signature/carve_test_util.h"
#include "tests/signature/deep_sweep.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

enum class Expect { kExact, kPrefix };

struct Sample {
  const char* file;
  const char* extension;  // of the carved name
  Expect expect;
  int gapAfter;  // 0 none, 1 zeros, 2 random bytes
};

// Order matters where noted: the TIFF ends right before the PNG behind it,
// the Photoshop file (which has no end its structure tells) runs on to it.
const Sample kSamples[] = {
    {"plain.jpg", "jpg", Expect::kExact, 1},      {"exif.jpg", "jpg", Expect::kExact, 2},
    {"picture.tif", "tif", Expect::kExact, 0},    {"picture.psd", "psd", Expect::kPrefix, 0},
    {"picture.png", "png", Expect::kExact, 2},
    {"picture.gif", "gif", Expect::kExact, 1},    {"picture.bmp", "bmp", Expect::kExact, 2},
    {"icon.ico", "ico", Expect::kExact, 1},       {"sound.mp3", "mp3", Expect::kExact, 1},
    {"sound.wav", "wav", Expect::kExact, 2},      {"clip.avi", "avi", Expect::kExact, 1},
    {"clip.mp4", "mp4", Expect::kExact, 2},       {"clip.mkv", "mkv", Expect::kExact, 1},
    {"clip.flv", "flv", Expect::kExact, 2},       {"clip.ts", "ts", Expect::kExact, 1},
    {"clip.wmv", "wmv", Expect::kExact, 2},       {"clip.mpg", "mpeg", Expect::kExact, 1},
    {"live.mkv", "mkv", Expect::kPrefix, 2},      {"tagged.mp3", "mp3", Expect::kExact, 1},
    {"archive.zip", "zip", Expect::kExact, 2},    {"archive.7z", "7z", Expect::kExact, 1},
    {"numbers.gz", "gz", Expect::kExact, 2},      {"letter.docx", "docx", Expect::kExact, 1},
    {"sheet.xlsx", "xlsx", Expect::kExact, 2},    {"slides.pptx", "pptx", Expect::kExact, 1},
    {"document.pdf", "pdf", Expect::kExact, 2},   {"word.doc", "doc", Expect::kExact, 1},
    {"notes.db", "db", Expect::kExact, 2},        {"font.ttf", "ttf", Expect::kExact, 1},
    // Files that an earlier "%%EOF" or one of their own local headers at a
    // sector start would cut short.
    {"linearised.pdf", "pdf", Expect::kExact, 2}, {"headers.zip", "zip", Expect::kExact, 1},
    {"streamed.zip", "zip", Expect::kExact, 2},   {"deck.pptx", "pptx", Expect::kExact, 1},
    // First sectors that today's tools write.
    {"xmp.jpg", "jpg", Expect::kExact, 2},        {"icc.jpg", "jpg", Expect::kExact, 1},
    {"adobe.jpg", "jpg", Expect::kExact, 2},      {"comment.jpg", "jpg", Expect::kExact, 1},
    {"tables.jpg", "jpg", Expect::kExact, 2},     {"os2.bmp", "bmp", Expect::kExact, 1},
    {"v5.bmp", "bmp", Expect::kExact, 2},         {"default.gz", "gz", Expect::kExact, 1},
    {"frames.mp3", "mp3", Expect::kExact, 2},     {"dejavu.ttf", "ttf", Expect::kExact, 1},
    // Kinds that today's devices and programs write.
    {"photo.heic", "heic", Expect::kExact, 2},    {"photo.avif", "avif", Expect::kExact, 1},
    {"picture.webp", "webp", Expect::kExact, 2},  {"sound.flac", "flac", Expect::kExact, 1},
    {"sound.ogg", "ogg", Expect::kExact, 2},      {"sound.opus", "opus", Expect::kExact, 1},
    {"archive5.rar", "rar", Expect::kExact, 2},
    // Text ends at its first byte that is not text: the zeros behind it.
    {"letter.txt", "txt", Expect::kExact, 1},     {"page.html", "html", Expect::kExact, 1},
    {"notes.xml", "xml", Expect::kExact, 1},      {"data.json", "json", Expect::kExact, 1},
    {"table.csv", "csv", Expect::kExact, 1},      {"service.log", "log", Expect::kExact, 1},
    {"run.sh", "sh", Expect::kExact, 1},          {"run.py", "py", Expect::kExact, 1},
    {"utf16.txt", "txt", Expect::kExact, 1},      {"bare16.txt", "txt", Expect::kExact, 2},
};

class RealFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("carve-real");
    auto made = test::RunCommand(test::FixtureScript("carve_make_samples.sh").string() + " " +
                                 test::ShellQuote((dir_->path() / "samples").string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Build the image: 3 sectors of random bytes, then each file with its gap.
    std::mt19937 rng(2024);
    auto randomSectors = [&](size_t n) {
      Bytes b(512 * n);
      for (auto& x : b) x = uint8_t(rng());
      return b;
    };
    Bytes image = randomSectors(3);
    for (const Sample& s : kSamples) {
      Bytes data = test::ReadFile(dir_->path() / "samples" / s.file);
      ASSERT_FALSE(data.empty()) << s.file;
      starts_[s.file] = image.size() / 512;
      sources_[s.file] = data;
      test::Put(image, image.size(), test::PadToSectors(data));
      if (s.gapAfter == 1) test::Put(image, image.size(), Bytes(512 * 4, 0));
      if (s.gapAfter == 2) test::Put(image, image.size(), randomSectors(5));
    }
    test::Put(image, image.size(), Bytes(512 * 8, 0));
    imagePath_ = dir_->path() / "dense.img";
    test::WriteFile(imagePath_, image);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static test::TempDir* dir_;
  static fs::path imagePath_;
  static std::map<std::string, uint64_t> starts_;
  static std::map<std::string, Bytes> sources_;
};

test::TempDir* RealFiles::dir_ = nullptr;
fs::path RealFiles::imagePath_;
std::map<std::string, uint64_t> RealFiles::starts_;
std::map<std::string, Bytes> RealFiles::sources_;

TEST_F(RealFiles, EveryFileIsCarvedAndRecoveredByteExact) {
  test::DeepSweep sweep = test::SweepImage(imagePath_, 3);
  ASSERT_EQ(sweep.result, 0);
  const std::vector<FoundItem>& items = sweep.carved;
  std::map<std::string, FoundItem> byName;
  for (const FoundItem& item : items) byName[std::string(item.Name())] = item;

  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    const uint64_t start = starts_[s.file];
    const std::string name = std::to_string(start) + "." + s.extension;
    auto it = byName.find(name);
    ASSERT_NE(it, byName.end()) << "not carved as " << name;
    const FoundItem& item = it->second;
    EXPECT_EQ(+item.sourceKind, kSourceSignature);
    EXPECT_EQ(+item.driveLetter, 3);
    EXPECT_EQ(+item.entrySector, start);
    EXPECT_EQ(+item.clusterSize, kNoClusterSize);
    EXPECT_EQ(+item.contentCheck, 1u);
    const Bytes& source = sources_[s.file];
    fs::path out = dir_->path() / "out" / name;
    ASSERT_EQ(sweep.engine->RecoverItem(&item, out, 0), 0);
    Bytes carved = test::ReadFile(out);
    ASSERT_EQ(carved.size(), +item.size);
    if (s.expect == Expect::kExact) {
      EXPECT_EQ(carved.size(), source.size());
      EXPECT_TRUE(carved == source) << "content differs";
    } else {
      ASSERT_GE(carved.size(), source.size());
      EXPECT_TRUE(std::equal(source.begin(), source.end(), carved.begin())) << "source is not a prefix";
    }
  }
  // The Photoshop file runs on to the PNG that follows it directly, and not into it.
  EXPECT_EQ(+byName[std::to_string(starts_["picture.psd"]) + ".psd"].size,
            (starts_["picture.png"] - starts_["picture.psd"]) * 512);
  EXPECT_EQ(sweep.engine->LastSweep().sectorsDone, sweep.engine->LastSweep().sectorsTotal);
}

// A text right behind a file that runs on to a stop sector lies inside that
// run (text is no stop sector). The run keeps its length, and the text, which
// starts past what the file's structure vouches for, is found by the sweep,
// which looks through that guessed stretch again.
TEST_F(RealFiles, TextsInTheUnsureTailOfARunAreListedBesideIt) {
  struct Pair {
    const char* runner;
    const char* runnerExtension;
    const char* text;
    const char* textExtension;
    size_t keep;  // bytes of the runner laid out; 0: all of it
    bool claims;  // it keeps the length its structure claims (else it runs on to the stop)
  };
  // Files cut short break their structure: a JPEG runs on as its end-marker
  // rule guesses, a gzip stream that does not inflate to its end runs on to
  // a stop sector; a Photoshop file and Matroska written live have no end
  // their structure tells. A movie cut short keeps the length its boxes
  // claim, its end a guess from the text on.
  const Pair pairs[] = {{"picture.psd", "psd", "table.csv", "csv", 0, false},
                        {"numbers.gz", "gz", "run.py", "py", 2000, false},
                        {"live.mkv", "mkv", "notes.xml", "xml", 0, false},
                        {"exif.jpg", "jpg", "letter.txt", "txt", 20000, false},
                        {"faststart.mp4", "mp4", "data.json", "json", 2048, true},
                        {"live.mkv", "mkv", "page.html", "html", 0, false}};
  std::mt19937 rng(15);
  Bytes image(512 * 3);
  for (auto& x : image) x = uint8_t(rng());
  struct Placed {
    uint64_t runner, text, stop;
  };
  std::vector<Placed> placed;
  const Bytes stop = test::ReadFile(dir_->path() / "samples" / "picture.png");
  for (const Pair& p : pairs) {
    Placed at{};
    at.runner = image.size() / 512;
    Bytes runner = test::ReadFile(dir_->path() / "samples" / p.runner);
    if (p.keep != 0) runner.resize(p.keep);
    test::Put(image, image.size(), test::PadToSectors(runner));
    at.text = image.size() / 512;
    test::Put(image, image.size(), test::PadToSectors(test::ReadFile(dir_->path() / "samples" / p.text)));
    at.stop = image.size() / 512;
    test::Put(image, image.size(), test::PadToSectors(stop));
    test::Put(image, image.size(), Bytes(512 * 4, 0));
    placed.push_back(at);
  }
  const fs::path path = dir_->path() / "tails.img";
  test::WriteFile(path, image);
  test::DeepSweep sweep = test::SweepImage(path);
  ASSERT_EQ(sweep.result, 0);
  for (size_t i = 0; i < placed.size(); ++i) {
    const Pair& p = pairs[i];
    SCOPED_TRACE(p.runner);
    const FoundItem* runner = sweep.Named(std::to_string(placed[i].runner) + "." + p.runnerExtension);
    ASSERT_NE(runner, nullptr);
    const uint64_t claimed = test::ReadFile(dir_->path() / "samples" / p.runner).size();
    EXPECT_EQ(+runner->size, p.claims ? claimed : (placed[i].stop - placed[i].runner) * 512) << "the run keeps its length";
    const FoundItem* text = sweep.Named(std::to_string(placed[i].text) + "." + p.textExtension);
    ASSERT_NE(text, nullptr) << "the text inside the run is not listed";
    const fs::path out = dir_->path() / "tails" / (std::string(p.text) + ".out");
    ASSERT_EQ(sweep.engine->RecoverItem(text, out, 0), 0);
    EXPECT_TRUE(test::ReadFile(out) == test::ReadFile(dir_->path() / "samples" / p.text)) << "text differs";
    EXPECT_NE(sweep.Named(std::to_string(placed[i].stop) + ".png"), nullptr);
  }
  // Nothing else is taken for text inside the runs.
  const std::set<std::string> textExtensions = {"txt", "html", "xml", "json", "csv", "log", "sh", "py"};
  size_t texts = 0;
  for (const FoundItem& item : sweep.carved) {
    const std::string name(item.Name());
    texts += textExtensions.count(name.substr(name.find('.') + 1));
  }
  EXPECT_EQ(texts, placed.size());
}

// Files that follow each other closely, each one's last sector filled up by
// old bytes (slack): every file ends where its structure says, so the text
// right behind it comes back whole, and so does the file. A database whose
// header size is stale is walked page by page.
TEST_F(RealFiles, FilesFollowingEachOtherCloselyEndWhereTheirStructureEnds) {
  struct Pair {
    const char* file;
    const char* extension;
    const char* text;
    const char* textExtension;
    bool staleHeader;  // a database written by a program that kept no valid size in its header
  };
  const Pair pairs[] = {{"notes.db", "db", "letter.txt", "txt", false},
                        {"catalog.db", "db", "table.csv", "csv", false},
                        {"catalog.db", "db", "service.log", "log", true},
                        {"exif.jpg", "jpg", "notes.xml", "xml", false},
                        {"mpf.jpg", "jpg", "run.sh", "sh", false},
                        {"clip.mp4", "mp4", "data.json", "json", false},
                        {"faststart.mp4", "mp4", "page.html", "html", false},
                        {"clip.mov", "mov", "run.py", "py", false},
                        {"clip.3gp", "3gp", "letter.txt", "txt", false},
                        {"photo.heic", "heic", "table.csv", "csv", false},
                        {"picture.png", "png", "run.py", "py", false},
                        {"picture.tif", "tif", "notes.xml", "xml", false},
                        {"tagged.mp3", "mp3", "data.json", "json", false},
                        {"clip.mkv", "mkv", "page.html", "html", false},
                        {"clip.flv", "flv", "letter.txt", "txt", false},
                        {"clip.mpg", "mpeg", "service.log", "log", false},
                        {"numbers.gz", "gz", "run.sh", "sh", false}};
  std::mt19937 rng(29);
  auto randomFill = [&](Bytes& b, size_t from) {
    for (size_t i = from; i < b.size(); ++i) b[i] = uint8_t(rng());
  };
  Bytes image(512 * 3);
  randomFill(image, 0);
  struct Placed {
    uint64_t file, text;
    Bytes bytes;
  };
  std::vector<Placed> placed;
  for (const Pair& p : pairs) {
    Placed at{};
    at.bytes = test::ReadFile(dir_->path() / "samples" / p.file);
    if (p.staleHeader) {
      test::PutBe32(at.bytes, 28, 0);  // no size in pages
      test::PutBe32(at.bytes, 92, test::ReadFile(dir_->path() / "samples" / p.file)[27] + 7u);
    }
    at.file = image.size() / 512;
    Bytes file = test::PadToSectors(at.bytes);
    randomFill(file, at.bytes.size());
    test::Put(image, image.size(), file);
    at.text = image.size() / 512;
    test::Put(image, image.size(), test::PadToSectors(test::ReadFile(dir_->path() / "samples" / p.text)));
    placed.push_back(std::move(at));
  }
  Bytes tail(512 * 4);
  randomFill(tail, 0);
  test::Put(image, image.size(), tail);
  const fs::path path = dir_->path() / "close.img";
  test::WriteFile(path, image);
  test::DeepSweep sweep = test::SweepImage(path);
  ASSERT_EQ(sweep.result, 0);
  for (size_t i = 0; i < placed.size(); ++i) {
    const Pair& p = pairs[i];
    SCOPED_TRACE(std::string(p.file) + (p.staleHeader ? " with a stale header" : ""));
    const FoundItem* file = sweep.Named(std::to_string(placed[i].file) + "." + p.extension);
    ASSERT_NE(file, nullptr);
    const fs::path out = dir_->path() / "close" / std::string(file->Name());
    ASSERT_EQ(sweep.engine->RecoverItem(file, out, 0), 0);
    EXPECT_TRUE(test::ReadFile(out) == placed[i].bytes) << "carved as " << file->size << " bytes of "
                                                        << placed[i].bytes.size();
    const FoundItem* text = sweep.Named(std::to_string(placed[i].text) + "." + p.textExtension);
    ASSERT_NE(text, nullptr) << "the text behind it is not listed";
    const fs::path textOut = dir_->path() / "close" / std::string(text->Name());
    ASSERT_EQ(sweep.engine->RecoverItem(text, textOut, 0), 0);
    EXPECT_TRUE(test::ReadFile(textOut) == test::ReadFile(dir_->path() / "samples" / p.text)) << "text differs";
  }
}

}  // namespace
}  // namespace nuvarin
