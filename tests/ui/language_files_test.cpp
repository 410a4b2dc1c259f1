// The shipped language files against the program: every message key the
// program looks up and every control named in a layout has a text in every
// language, and formats keep their placeholders in the same order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "language/language_table.h"
#include "language/profile_file.h"
#include "platform/error_codes.h"
#include "storage/file_type_table.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

namespace nuvarin::app {
namespace {

const char* const kLanguages[] = {"English", "Deutsch"};

// The message keys the windows look up in "Messages".
QStringList MessageKeys() {
  QStringList keys;
  auto range = [&keys](int first, int last) {
    for (int k = first; k <= last; ++k) keys << QStringLiteral("MSG%1").arg(k, 4, 10, QLatin1Char('0'));
  };
  range(101, 104);
  range(201, 214);
  range(216, 221);
  range(301, 306);
  range(401, 405);
  range(501, 505);
  range(601, 602);
  range(701, 709);
  range(801, 805);
  range(807, 812);
  range(901, 905);
  range(1101, 1103);
  range(1201, 1207);
  range(1209, 1209);
  return keys;
}

// Containers carry no text of their own; nor does a group box without a
// title, which only frames its controls.
bool IsContainer(const QString& widgetClass, bool titled) {
  static const QSet<QString> kContainers = {"QWidget", "QFrame", "QStackedWidget", "QScrollArea",
                                            "QSplitter", "QTabWidget", "QDockWidget"};
  return kContainers.contains(widgetClass) || (widgetClass == QLatin1String("QGroupBox") && !titled);
}

struct Layout {
  QString section;      // the root's "languageSection" property, else its name
  QStringList controls;  // the names of the controls that show a text
};

// A control whose "textRole" is "runtime" shows what the program finds
// (the facts of a disk, a count): the language files have no text for it.
Layout ReadLayout(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QXmlStreamReader xml(&file);
  Layout layout;
  struct Open {
    QString name, widgetClass;
    bool titled = false;
    bool runtime = false;
  };
  std::vector<Open> widgets;  // the widgets being read, innermost last
  QStringList properties;     // names of the properties being read, innermost last
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto name = xml.name();
      const QString objectName = xml.attributes().value(QStringLiteral("name")).toString();
      if (name == QLatin1String("widget")) {
        widgets.push_back({objectName, xml.attributes().value(QStringLiteral("class")).toString()});
        properties.clear();
      } else if (name == QLatin1String("action")) {
        layout.controls << objectName;
      } else if (name == QLatin1String("property")) {
        properties << objectName;
        if (!widgets.empty() && objectName == QLatin1String("title")) widgets.back().titled = true;
      } else if (name == QLatin1String("string") && properties.size() == 1 && !widgets.empty()) {
        const QString text = xml.readElementText();
        if (properties.back() == QLatin1String("languageSection") && widgets.size() == 1) layout.section = text;
        if (properties.back() == QLatin1String("textRole") && text == QLatin1String("runtime"))
          widgets.back().runtime = true;
      }
    } else if (xml.isEndElement()) {
      if (xml.name() == QLatin1String("property") && !properties.isEmpty()) properties.removeLast();
      if (xml.name() == QLatin1String("widget") && !widgets.empty()) {
        const Open w = widgets.back();
        widgets.pop_back();
        if (widgets.empty()) {
          if (layout.section.isEmpty()) layout.section = w.name;
        } else if (!IsContainer(w.widgetClass, w.titled) && !w.runtime) {
          layout.controls << w.name;
        }
      }
    }
  }
  EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
  return layout;
}

std::vector<QString> Layouts() {
  std::vector<QString> paths;
  const QDir skin(QStringLiteral(NUVARIN_SOURCE_DIR "/skin"));
  for (const QString& name : skin.entryList({QStringLiteral("*.ui")}, QDir::Files, QDir::Name)) {
    paths.push_back(skin.filePath(name));
  }
  return paths;
}

class LanguageFile : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<test::TempDir>("lang-files");
    test::CopyShippedLanguages(dir_->path());
    test::WriteText(dir_->path() / "config.ini",
                    std::string("[DefaultLanguage]\nDefault=") + GetParam() + "\n");
    table_ = std::make_unique<LanguageTable>(test::Q(dir_->path()));
  }
  // Whether the file has the key (looking up would add it, so look first).
  bool Has(const QString& section, const QString& key) {
    return table_->Section(section).count(key) > 0;
  }
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<LanguageTable> table_;
};

TEST_P(LanguageFile, HasEveryMessage) {
  for (const QString& key : MessageKeys()) {
    ASSERT_TRUE(Has(QStringLiteral("Messages"), key)) << GetParam() << " lacks " << key.toStdString();
    EXPECT_FALSE(table_->Message(key).trimmed().isEmpty()) << GetParam() << ": " << key.toStdString();
  }
}

TEST_P(LanguageFile, NamesEveryControlOfEveryLayout) {
  const auto layouts = Layouts();
  ASSERT_FALSE(layouts.empty());
  for (const QString& path : layouts) {
    const Layout layout = ReadLayout(path);
    ASSERT_FALSE(layout.section.isEmpty()) << path.toStdString();
    for (const QString& control : layout.controls) {
      EXPECT_TRUE(Has(layout.section, control))
          << GetParam() << ": [" << layout.section.toStdString() << "] lacks "
          << control.toStdString() << " of " << QFileInfo(path).fileName().toStdString();
    }
  }
}

// A translation names every row of the file-type table and keeps the row's
// extensions as they stand, after the name: the type tree cuts the name there.
TEST_P(LanguageFile, NamesEveryFileType) {
  for (const FileTypeRow& row : FileTypeRows()) {
    const QString english = QString::fromStdString(row.text);
    ASSERT_TRUE(Has(QStringLiteral("FileTypes"), english)) << GetParam() << ": [FileTypes] lacks " << row.text;
    const QString text = LanguageTable::Text(table_->Section(QStringLiteral("FileTypes")), english);
    const QString extensions = english.mid(english.indexOf(QLatin1Char('(')));
    EXPECT_TRUE(text.endsWith(extensions) && text.indexOf(QLatin1Char('(')) > 1)
        << GetParam() << ": " << text.toStdString() << " for " << row.text;
  }
}

// Texts of the main window that no layout names: controls made in code, the
// column headers, the disk list's own rows, the dialogs the window opens.
TEST_P(LanguageFile, HasTheMainWindowsOwnTexts) {
  const char* const keys[] = {
      "BtnCreateImage", "BtnCreateImageMode", "BtnDeepRecovery", "BtnDeletedRecovery", "BtnFormattedRecovery",
      "BtnLoadImage", "BtnStart", "ChkAllListSel", "ChkArchive", "ChkKeepFolders", "ChkMusic", "ChkOffice",
      "ChkOther", "ChkPhoto", "ChkRecoverAll", "ChkVideo", "Condition", "ConditionDamaged", "ConditionDamagedTip",
      "ConditionGood", "ConditionGoodTip", "ConditionOverwritten", "ConditionOverwrittenTip", "ConditionUncertain",
      "ConditionUncertainTip", "ConditionUnknown", "ConditionUnknownTip", "CreatedTime", "DiskList",
      "DiskListName", "DiskListSize", "DiskListType", "FileList", "FileName", "FilterClear", "FilterDateTip",
      "FilterDeletedOnly", "FilterFromDate", "FilterMaxSize", "FilterMinSize", "FilterName", "FilterSizeTip",
      "FilterToDate", "FolderTree", "ImageFile", "ImageFilter", "ImageNameDisk", "LabelDiskInfo", "ModifiedTime",
      "Path", "RecoveryFolderTitle", "ScanLogsFolderTitle", "ScanLogsOnScannedArea", "Size", "TabFolders", "TabFoldersTip", "TabTypes", "Type", "TypeTree",
      "TxtMainInfo", "Unallocated", "UnallocatedArea"};
  for (const char* key : keys) {
    EXPECT_FALSE(LanguageTable::Text(table_->Section("MainWnd"), key).trimmed().isEmpty())
        << GetParam() << ": [MainWnd] lacks " << key;
  }
}

// The words several windows share and a text for every result code the
// windows may show; a translation says them in its own words, not in the
// English the command line keeps.
TEST_P(LanguageFile, WordsEveryResultCode) {
  TextMap& common = table_->Section("Common");
  for (const char* key : {"Success", "TypeFolder", "TypeFile", "DeletedFolder", "RawFileSystem", "AlreadyRunning"})
    EXPECT_FALSE(LanguageTable::Text(common, key).trimmed().isEmpty()) << GetParam() << ": [Common] lacks " << key;
  for (const int32_t code : KnownErrorCodes()) {
    const QString text = LanguageTable::Text(common, QStringLiteral("Error%1").arg(code));
    EXPECT_FALSE(text.trimmed().isEmpty()) << GetParam() << ": [Common] lacks Error" << code;
    if (std::string(GetParam()) != "English") {
      EXPECT_NE(text.toStdString(), ErrorMessage(code)) << GetParam() << ": Error" << code << " is not translated";
    }
  }
}

TEST_P(LanguageFile, MenuItemsAreNamed) {
  for (const char* item : {"item_help", "item_language", "item_faq", "item_about", "item_support",
                           "item_exit"}) {
    EXPECT_FALSE(LanguageTable::Text(table_->Section("MenuWnd"), item).isEmpty()) << GetParam() << item;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, LanguageFile, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param); });

// The printf placeholders of a text, in order.
QStringList Placeholders(const QString& text) {
  static const QRegularExpression kPlaceholder(QStringLiteral("%(%|I64[du]|ll[du]|l[du]|[scdu])"));
  QStringList found;
  for (auto it = kPlaceholder.globalMatch(text); it.hasNext();) {
    const QString p = it.next().captured(0);
    if (p != QLatin1String("%%")) found << p;
  }
  return found;
}

TEST(LanguageFiles, EveryLanguageHasTheSameKeysAndPlaceholders) {
  test::TempDir dir("lang-files");
  test::CopyShippedLanguages(dir.path());
  std::map<std::string, std::unique_ptr<LanguageTable>> tables;
  for (const char* language : kLanguages) {
    test::WriteText(dir / "config.ini", std::string("[DefaultLanguage]\nDefault=") + language + "\n");
    tables[language] = std::make_unique<LanguageTable>(test::Q(dir.path()));
  }
  LanguageTable& english = *tables["English"];
  for (const char* language : kLanguages) {
    LanguageTable& other = *tables[language];
    // Every section either language has, the windows' own sections included.
    std::set<QString> sections;
    for (const char* name : kLanguages) {
      const QString file = test::Q(dir / "Languages" / (std::string(name) + ".ini"));
      for (const ProfileSection& section : ReadProfile(file)) sections.insert(section.name);
    }
    ASSERT_GE(sections.size(), 4u);
    for (const QString& section : sections) {
      const TextMap a = english.Section(section);
      const TextMap b = other.Section(section);
      std::set<QString> keysA, keysB;
      for (const auto& [k, v] : a) keysA.insert(k);
      for (const auto& [k, v] : b) keysB.insert(k);
      EXPECT_EQ(keysA, keysB) << language << " [" << section.toStdString() << "]";
      for (const auto& [key, text] : a) {
        if (!b.count(key)) continue;
        EXPECT_EQ(Placeholders(text), Placeholders(b.at(key)))
            << language << " [" << section.toStdString() << "] " << key.toStdString();
      }
    }
  }
  // The formats the windows fill carry what they are filled with.
  const std::map<QString, QStringList> formats = {
      {"MSG0701", {"%c"}}, {"MSG0702", {"%d"}}, {"MSG0802", {"%s"}}, {"MSG0804", {"%s", "%d"}},
      {"MSG1102", {"%d", "%d", "%d", "%d"}}, {"MSG1201", {"%c"}}, {"MSG1202", {"%d"}},
      {"MSG1203", {"%s"}},
  };
  const std::map<QString, QStringList> windowFormats = {
      {"FilterClear", {"%s"}},          {"ImageNameDisk", {"%d"}}, {"UnallocatedArea", {"%d"}},
      {"ConditionOverwritten", {"%d"}}, {"ConditionOverwrittenTip", {"%d"}},
      {"ScanLogsOnScannedArea", {"%s", "%s"}}};
  for (const auto& [key, expected] : windowFormats) {
    EXPECT_EQ(Placeholders(LanguageTable::Text(english.Section("MainWnd"), key)), expected) << key.toStdString();
  }
  for (const auto& [key, expected] : formats) {
    EXPECT_EQ(Placeholders(english.Message(key)), expected) << key.toStdString();
  }
}

}  // namespace
}  // namespace nuvarin::app
