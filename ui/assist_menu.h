// The menu behind the main window's BtnAssist: help, language, FAQ, about,
// support and exit.
#pragma once

#include <QMenu>
#include <QUrl>

#include <functional>

class QActionGroup;

namespace nuvarin::ui {

class CAssistMenu : public QMenu {
  Q_OBJECT

 public:
  // Opens addresses; QDesktopServices::openUrl unless a test replaces it.
  using UrlOpener = std::function<bool(const QUrl&)>;

  explicit CAssistMenu(QWidget* parent = nullptr);

  void SetUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }

  // The help page shipped with the program in the current language (Help and
  // FAQ open it).
  static QUrl HelpPage();
  // The text of the About box: name, version and licence.
  static QString AboutText();

  // Opens the menu with its top-left corner at the bottom-left corner of
  // `button`.
  void PopupBelow(QWidget* button);

  QMenu* LanguageMenu() const { return languages_; }

 signals:
  // Exit was chosen: the owner closes the program.
  void exitRequested();

 public slots:
  // Applies the "MenuWnd" section and refills the language list, marking the
  // current language. Runs before every opening.
  void Retranslate();

 private:
  void FillLanguages();
  void OpenPage(const QUrl& url);

  QMenu* languages_ = nullptr;
  QActionGroup* languageGroup_ = nullptr;
  UrlOpener openUrl_;
};

}  // namespace nuvarin::ui
