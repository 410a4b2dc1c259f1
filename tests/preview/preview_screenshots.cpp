// preview_screenshots FOLDER: the preview window over findings of the scanned
// preview card (a picture, a PDF page, a document's text, an archive listing,
// a text dump and its hex view, a folder), in English and German, written as
// FOLDER/preview-*.png. Run by scripts/screenshots under Xvfb.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

#include "language/language_table.h"
#include "preview/media_player.h"
#include "preview/preview_edit.h"
#include "tests/preview/preview_card.h"
#include "tests/ui/ui_test_support.h"
#include "ui/preview_wnd.h"

namespace {

using nuvarin::ui::CPreviewWnd;
using nuvarin::ui::PreviewRow;

// The count of shots saved; main returns 0 only when at least one was written.
int written = 0;

void Save(QWidget& window, const QString& folder, const QString& name) {
  // Five rounds of events with 60 ms waits let the layout and painting settle before the grab.
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(60);
  }
  const QString path = folder + QStringLiteral("/preview-") + name + QStringLiteral(".png");
  // A failed save is reported on stderr and not counted.
  if (!window.grab().save(path)) {
    std::fprintf(stderr, "preview_screenshots: could not write %s\n", qPrintable(path));
    return;
  }
  std::printf("%s\n", qPrintable(path));
  ++written;
}

void Shots(const std::vector<PreviewRow>& rows, const QStringList& names, const QString& folder,
           const QString& language) {
  // With no player programs, a media row starts no player.
  nuvarin::preview::MediaPlayers players(std::vector<nuvarin::preview::PlayerProgram>{});
  // The row accessor captures rows by reference, so rows must outlive the window; at() throws on a
  // bad index.
  CPreviewWnd window(nullptr, static_cast<int>(rows.size()), [&rows](int i) { return rows.at(size_t(i)); }, 0,
                     players);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "preview_screenshots: window not shown\n");
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    window.ShowRow(i);
    // Waits up to 600 × 100 ms = 60 s for the preparation; after that, the shot is taken anyway.
    for (int wait = 0; wait < 600 && window.Preparing(); ++wait) QTest::qWait(100);
    Save(window, folder, names[i] + QLatin1Char('-') + language);
    // A dump row gets a second shot in the hex view. Its name has no row part, so a later dump row
    // would overwrite it.
    if (window.Panel()->CurrentMode() == nuvarin::preview::PreviewEdit::Mode::kDump) {
      window.Panel()->HexButton()->click();
      Save(window, folder, QStringLiteral("hex-") + language);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without a folder argument, the usage line is printed and the exit code is 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: preview_screenshots FOLDER\n");
    return 2;
  }
  // The previews' scan-log folder goes to a folder of its own, not the user's.
  QTemporaryDir data;
  setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  // When no theme is set, or only "hicolor", Adwaita is used instead.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  QTemporaryDir languages;
  // The shipped languages are copied into a temporary folder, and the table reads from there, so
  // German can be chosen below.
  nuvarin::test::CopyShippedLanguages(languages.path().toStdString());
  nuvarin::app::LanguageTable::UseFolder(languages.path());

  std::string error;
  nuvarin::test::PreviewCard* card = nuvarin::test::PreviewCard::Get(&error);
  if (!card) {
    std::fprintf(stderr, "preview_screenshots: no preview card: %s\n", error.c_str());
    return 1;
  }
  nuvarin::FoundItem documents{};
  // The folder row is made by hand; it is not a finding of the card.
  documents.isFolder = 1;
  documents.SetName("Documents");
  const std::vector<PreviewRow> rows = {
      {card->Finding("Garden Photo.jpg"), &card->Engine()}, {card->Finding("Paper.pdf"), &card->Engine()},
      {card->Finding("Letter.docx"), &card->Engine()},      {card->Finding("Files.zip"), &card->Engine()},
      {card->Finding("Notes.txt"), &card->Engine()},        {documents, &card->Engine()}};
  const QStringList names = {"picture", "pdf", "document", "archive", "dump", "folder"};
  Shots(rows, names, folder, QStringLiteral("en"));
  // A second pass with the same rows, saved with the "-de" suffix.
  nuvarin::app::LanguageTable::Instance().SetLanguage(QStringLiteral("Deutsch"));
  Shots(rows, names, folder, QStringLiteral("de"));
  return written > 0 ? 0 : 1;
}
