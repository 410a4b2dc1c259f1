// The panel and its presenter: notes, pictures fitted to the panel, dumps
// with their hex view, converter text, and media handed to a tracked player
// with the panel left empty.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QScrollBar>
#include <QToolButton>

#include "platform/paths.h"
#include "preview/hex_view.h"
#include "preview/preview_edit.h"
#include "preview/preview_presenter.h"
#include "preview/preview_result.h"
#include "tests/preview/preview_samples.h"
#include "tests/support/test_support.h"

namespace nuvarin::preview {
namespace {

namespace fs = std::filesystem;

QString Messages(const QString& key) { return QStringLiteral("text of ") + key; }

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    panel_.resize(400, 300);
    panel_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel_));
  }
  // A finding as the preparation leaves it.
  std::unique_ptr<PreviewResult> Prepared(const std::string& sample, const std::string& finding,
                                          const std::string& file) {
    std::string error;
    EXPECT_FALSE(test::PreviewSamples(&error).empty()) << error;
    auto result = std::make_unique<PreviewResult>();
    result->finding.SetName(finding);
    result->tempPath = test::CopySample(sample, platform::ScanLogRoot(), file);
    result->extractResult = 0;
    return result;
  }
  PreviewEdit panel_;
};

TEST_F(Panel, NotesAreCentred) {
  PreviewPresenter presenter(&panel_, Messages);
  presenter.ShowFolder();
  EXPECT_EQ(panel_.CurrentMode(), PreviewEdit::Mode::kNote);
  EXPECT_EQ(panel_.toPlainText(), QStringLiteral("text of MSG0904"));
  QTextBlockFormat format = panel_.document()->firstBlock().blockFormat();
  EXPECT_EQ(format.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_GT(format.topMargin(), 0);
  QApplication::processEvents();
  auto noteTop = [&] { return panel_.cursorRect(QTextCursor(panel_.document())).top(); };
  const int height = panel_.viewport()->height();
  EXPECT_GT(noteTop(), height / 4);
  EXPECT_LT(noteTop(), height / 2);

  // Wherever the panel was before (a long dump scrolled down, its hex view
  // open), the note's first line sits in the middle, not at the top.
  std::vector<uint8_t> bytes(200000, 'x');
  for (bool hex : {false, true}) {
    panel_.ShowDump(bytes);
    panel_.verticalScrollBar()->setValue(panel_.verticalScrollBar()->maximum());
    panel_.SetHexShown(hex);
    presenter.ShowFolder();
    QApplication::processEvents();
    EXPECT_GT(noteTop(), height / 4) << hex;
    EXPECT_LT(noteTop(), height / 2) << hex;
    EXPECT_FALSE(panel_.HexShown());
  }

  // Other kinds start at the top again.
  panel_.ShowText(QStringLiteral("plain"));
  QApplication::processEvents();
  EXPECT_LT(noteTop(), 10);

  auto corrupt = Prepared("corrupt.jpg", "broken.jpg", "tmp.jpg");
  FinishPreview(*corrupt, {});
  presenter.Show(*corrupt);
  EXPECT_EQ(panel_.toPlainText(), QStringLiteral("text of MSG0905"));
}

TEST_F(Panel, PicturesAreFittedToThePanel) {
  QImage wide(2000, 500, QImage::Format_RGB32);
  wide.fill(Qt::red);
  panel_.ShowPicture(wide);
  QSize shown = panel_.ShownPictureSize();
  EXPECT_LE(shown.width(), panel_.viewport()->width());
  EXPECT_NEAR(shown.width() / double(shown.height()), 4.0, 0.05);
  panel_.resize(900, 600);
  QApplication::processEvents();
  EXPECT_GT(panel_.ShownPictureSize().width(), shown.width());
  // A small picture keeps its size.
  QImage icon(32, 32, QImage::Format_RGB32);
  icon.fill(Qt::blue);
  panel_.ShowPicture(icon);
  EXPECT_EQ(panel_.ShownPictureSize(), QSize(32, 32));
  EXPECT_FALSE(panel_.HexButton()->isVisible());
}

TEST_F(Panel, DumpAndItsHexView) {
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
  bytes[0] = 0;
  panel_.ShowDump(bytes);
  QStringList lines = panel_.toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4);  // three lines, the last break ends the text
  EXPECT_EQ(lines[0].size(), 1024);
  EXPECT_EQ(lines[1].size(), 1024);
  EXPECT_EQ(lines[2].size(), 3000 - 2048);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral(".BCD")));

  QToolButton* hex = panel_.HexButton();
  ASSERT_TRUE(hex->isVisible());
  EXPECT_EQ(hex->objectName(), QStringLiteral("HexBtn"));
  QTest::mouseClick(hex, Qt::LeftButton);
  EXPECT_TRUE(panel_.HexShown());
  EXPECT_EQ(panel_.Hex()->Bytes(), bytes);
  EXPECT_EQ(panel_.Hex()->LineText(1).left(8), QStringLiteral("00000010"));
  QTest::mouseClick(hex, Qt::LeftButton);
  EXPECT_FALSE(panel_.HexShown());

  // A full buffer: the text shows its first MiB, the hex view all of it.
  panel_.ShowDump(std::vector<uint8_t>(kPreviewBufferSize, 'x'));
  EXPECT_EQ(panel_.toPlainText().size(), qsizetype(kDumpTextBytes + kDumpTextBytes / 1024));
  EXPECT_EQ(panel_.Hex()->LineCount(), kPreviewBufferSize / 16u);
  panel_.ShowText(QStringLiteral("plain"));
  EXPECT_FALSE(panel_.HexButton()->isVisible());
  EXPECT_FALSE(panel_.HexShown());
}

TEST_F(Panel, MediaGoesToThePlayerAndLeavesThePanelEmpty) {
  if (!test::HaveTool("mpv")) GTEST_SKIP() << "mpv is not installed";
  MediaPlayers players({DefaultPlayers()[0]}, {"--ao=null", "--vo=null", "--loop-file=inf"});
  PreviewPresenter presenter(&panel_, Messages, players);
  QSignalSpy failed(&presenter, &PreviewPresenter::playerFailed);

  panel_.ShowText(QStringLiteral("earlier preview"));
  auto audio = Prepared("tune.mp3", "song.mp3", "tmp.avi");
  audio->media = audio->audio = true;
  FinishPreview(*audio, {});
  presenter.Show(*audio);
  EXPECT_EQ(panel_.CurrentMode(), PreviewEdit::Mode::kEmpty);
  EXPECT_TRUE(panel_.toPlainText().isEmpty());
  EXPECT_EQ(players.Running().size(), 1u);

  players.EndAll();
  auto video = Prepared("clip.mp4", "clip.mp4", "tmp.avi");
  video->media = true;
  FinishPreview(*video, {});
  presenter.Show(*video);
  EXPECT_EQ(panel_.CurrentMode(), PreviewEdit::Mode::kVideo);
  EXPECT_TRUE(panel_.VideoShown());
  EXPECT_TRUE(panel_.VideoSurface()->isVisible());
  EXPECT_EQ(players.Running().size(), 1u);
  EXPECT_FALSE(failed.wait(1500));

  players.EndAll();
  auto noise = Prepared("noise.mp3", "noise.mp3", "tmp.avi");
  noise->media = true;
  FinishPreview(*noise, {});
  presenter.Show(*noise);
  EXPECT_TRUE(failed.wait(30000));
  EXPECT_EQ(panel_.CurrentMode(), PreviewEdit::Mode::kEmpty);
}

}  // namespace
}  // namespace nuvarin::preview
