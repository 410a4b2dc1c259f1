/*
 * Builds the assist menu and keeps its texts current. The constructor adds the Help, Language,
 * FAQ, About, Support and Exit items, and Retranslate reapplies the "MenuWnd" section and rebuilds
 * the language submenu each time the menu is about to show. Help and FAQ both open the page that
 * HelpPage picks, through a replaceable opener. Choosing a language item switches the shared
 * language table.
 */
#include "ui/assist_menu.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QFileInfo>

#include "language/language_table.h"
#include "ui/message_box.h"
#include "ui/product_info.h"
#include "ui/window_texts.h"

namespace nuvarin::ui {

CAssistMenu::CAssistMenu(QWidget* parent)
    : QMenu(parent), openUrl_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  setObjectName(QStringLiteral("menu_assist"));
  // Each item's object name and first text are its key, for example "item_help". The handler is
  // connected with the menu as its context.
  auto add = [this](const char* name, auto handler) {
    QAction* action = addAction(QString::fromLatin1(name));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  add("item_help", [this] { OpenPage(HelpPage()); });
  languages_ = addMenu(QStringLiteral("item_language"));
  languages_->setObjectName(QStringLiteral("item_language"));
  languages_->menuAction()->setObjectName(QStringLiteral("item_language_action"));
  // The group is exclusive, so checking one language unchecks the one checked before.
  languageGroup_ = new QActionGroup(languages_);
  languageGroup_->setExclusive(true);
  add("item_faq", [this] { OpenPage(HelpPage()); });
  addSeparator();
  add("item_about", [this] {
    CMessageBox::Show(CMessageBox::kInformation, parentWidget(), AboutText());
  });
  add("item_support", [this] { OpenPage(QUrl(QString::fromLatin1(kSupportAddress))); });
  addSeparator();
  add("item_exit", [this] { emit exitRequested(); });

  // Rebuilding on aboutToShow picks up a language that was changed elsewhere before the user sees
  // the menu.
  connect(this, &QMenu::aboutToShow, this, &CAssistMenu::Retranslate);
  Retranslate();
}

QUrl CAssistMenu::HelpPage() {
  // help/index.<language>.html where the language has its own guide, else
  // the English help/index.html.
  const auto& table = app::LanguageTable::Instance();
  const QString help = table.Folder() + QStringLiteral("/help/");
  const QString own = help + QStringLiteral("index.") + table.CurrentLanguage() + QStringLiteral(".html");
  // A language name containing '/' never forms a file name here. For "Deutsch" the page is
  // <folder>/help/index.Deutsch.html when that file exists, otherwise index.html.
  if (!table.CurrentLanguage().contains(QLatin1Char('/')) && QFileInfo::exists(own)) {
    return QUrl::fromLocalFile(own);
  }
  return QUrl::fromLocalFile(help + QStringLiteral("index.html"));
}

QString CAssistMenu::AboutText() {
  return QStringLiteral("%1 %2\n%3")
      .arg(QString::fromLatin1(kProductName), QString::fromLatin1(kVersion),
           QString::fromLatin1(kLicence));
}

void CAssistMenu::PopupBelow(QWidget* button) {
  popup(button->mapToGlobal(QPoint(0, button->height())));
}

void CAssistMenu::Retranslate() {
  ApplySection(this, app::LanguageTable::Instance().Section(QStringLiteral("MenuWnd")));
  FillLanguages();
}

void CAssistMenu::FillLanguages() {
  // Old language items leave both the group and the submenu and are deleted before the list is
  // rebuilt, so repeated openings do not pile up duplicates.
  for (QAction* action : languageGroup_->actions()) {
    languageGroup_->removeAction(action);
    languages_->removeAction(action);
    delete action;
  }
  auto& table = app::LanguageTable::Instance();
  for (const app::LanguageEntry& language : table.Languages()) {
    QAction* action = languages_->addAction(language.display);
    action->setObjectName(language.name);
    action->setCheckable(true);
    action->setChecked(language.name == table.CurrentLanguage());
    languageGroup_->addAction(action);
    const QString name = language.name;
    // The name is copied into the handler. Choosing the language already in use does nothing.
    connect(action, &QAction::triggered, this, [name] {
      auto& t = app::LanguageTable::Instance();
      if (name != t.CurrentLanguage()) t.SetLanguage(name);
    });
  }
}

void CAssistMenu::OpenPage(const QUrl& url) {
  // A page that cannot be opened gives no message.
  if (openUrl_) openUrl_(url);
}

}  // namespace nuvarin::ui
