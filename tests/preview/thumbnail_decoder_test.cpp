// Thumbnails decoded by the long-running picture helper: each picture at
// most 128 pixels on its longer side with its proportions kept, a camera
// RAW file by the preview the camera embedded, and nothing for what cannot
// be decoded, after which the next picture is decoded as before.
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImageReader>
#include <string>

#include "preview/thumbnail_loader.h"
#include "tests/preview/preview_samples.h"
#include "tests/support/test_support.h"

namespace nuvarin::preview {
namespace {

namespace fs = std::filesystem;

TEST(ThumbnailDecoder, PicturesComeAtThumbnailSizeAndBrokenOnesAsNothing) {
  std::string error;
  const fs::path samples = test::PreviewSamples(&error);
  ASSERT_FALSE(samples.empty()) << error;
  struct Case {
    const char* sample;
    bool raw;
    bool decodes;
  } cases[] = {
      {"photo.jpg", false, true},    {"corrupt.jpg", false, false}, {"photo.png", false, true},
      {"random.docx", false, false}, {"camera.nef", true, true},    {"no-such-file.jpg", false, false},
      {"photo.tif", false, true},
  };
  ThumbnailDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const fs::path file = samples / c.sample;
    const QImage thumbnail = decoder.Decode(file, c.raw);
    if (!c.decodes) {
      EXPECT_TRUE(thumbnail.isNull());
      continue;
    }
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), kThumbnailSide);
    if (c.raw) {
      // The camera's preview: red on the left, blue on the right.
      EXPECT_EQ(thumbnail.pixelColor(5, thumbnail.height() / 2).red() > 150, true);
      EXPECT_EQ(thumbnail.pixelColor(thumbnail.width() - 5, thumbnail.height() / 2).blue() > 150, true);
      continue;
    }
    QSize want = QImageReader(QString::fromStdString(file.string())).size();
    if (want.width() > kThumbnailSide || want.height() > kThumbnailSide)
      want = want.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio);
    EXPECT_NEAR(thumbnail.width(), want.width(), 1);
    EXPECT_NEAR(thumbnail.height(), want.height(), 1);
  }
}

TEST(ThumbnailDecoder, OnlyPicturesGetThumbnails) {
  for (const char* name : {"a.jpg", "B.JPEG", "c.png", "d.gif", "e.bmp", "f.tiff", "g.webp", "h.heic", "DSC_1.NEF",
                           "i.cr2", "j.dng"})
    EXPECT_TRUE(HasThumbnail(name)) << name;
  for (const char* name : {"a.pdf", "b.mp4", "c.docx", "jpg", "d.jpg.txt", ""}) EXPECT_FALSE(HasThumbnail(name)) << name;
}

}  // namespace
}  // namespace nuvarin::preview
