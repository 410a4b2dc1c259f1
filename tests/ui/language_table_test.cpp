// The language table over settings files written by the tests: how lines
// split, which of two texts counts, what missing files and keys give, and
// how a change of language is written and taken up.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "language/language_table.h"
#include "language/message_format.h"
#include "language/profile_file.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

namespace nuvarin::app {
namespace {

using test::Q;
using test::ReadText;
using test::TempDir;
using test::WriteText;

// One expected lookup: the text LanguageTable::Text should give for key in section of the loaded
// language, where an empty text stands for both an absent key and a key with no text.
struct Lookup {
  const char* section;
  const char* key;
  const char* text;
};

struct IniCase {
  const char* name;
  std::optional<std::string> config;                         // nullopt: no config.ini
  // The first element names the file as Languages/<first>.ini and the second is its whole content,
  // written as is.
  std::vector<std::pair<std::string, std::string>> files;    // Languages/<first>.ini
  const char* current;
  std::vector<Lookup> lookups;
};

// Lists English as the only language and makes it the default, so cases that share it differ only
// in their language file.
const std::string kEnglishConfig = "[Languages]\nEnglish=English\n\n[DefaultLanguage]\nDefault=English\n";

// The cases split into two groups: the first six vary only the English file (equal keys, extra '='
// signs, repeated sections, spaces and comments, key case, byte order mark and CRLF), the last
// five vary config.ini or the files present and check which language is chosen and what that
// gives.
std::vector<IniCase> IniCases() {
  // Together they show that config.ini section and key names ignore case and surrounding spaces
  // while language-file keys match exactly, and that a default without its own file gives empty
  // texts rather than the English ones.
  return {
      {"FirstOfTwoEqualKeysCounts", kEnglishConfig,
       {{"English", "[Messages]\nMSG0101=first\nMSG0101=second\n"}},
       "English", {{"Messages", "MSG0101", "first"}}},
      {"TextKeepsEverythingAfterTheFirstEquals", kEnglishConfig,
       {{"English", "[Messages]\nMSG0101=a=b = c\n"}},
       "English", {{"Messages", "MSG0101", "a=b = c"}}},
      {"RepeatedSectionMergesAndTheFirstKeyCounts", kEnglishConfig,
       {{"English", "[Messages]\nA=1\n[MainWnd]\nBtnStart=Start\n[Messages]\nA=3\nC=4\n"}},
       "English",
       {{"Messages", "A", "1"}, {"Messages", "C", "4"}, {"MainWnd", "BtnStart", "Start"}}},
      {"SpacesBlankLinesAndCommentsAreNoText", kEnglishConfig,
       {{"English", "[Messages]\n  MSG0102 =  some text  \n\n;MSG0103=commented out\nMSG0104=\n"}},
       "English",
       {{"Messages", "MSG0102", "some text"}, {"Messages", "MSG0103", ""},
        {"Messages", ";MSG0103", ""}, {"Messages", "MSG0104", ""}}},
      {"KeysOfLanguageFilesMatchExactly", kEnglishConfig,
       {{"English", "[Messages]\nmsg0101=lower\n"}},
       "English", {{"Messages", "MSG0101", ""}, {"Messages", "msg0101", "lower"}}},
      {"Utf8WithByteOrderMarkAndCrLf", kEnglishConfig,
       {{"English", "\xEF\xBB\xBF[Messages]\r\nMSG0210=Gr\xC3\xB6\xC3\x9F" "e:\r\nMSG0401=Fehler\r\n"}},
       "English", {{"Messages", "MSG0210", "Gr\xC3\xB6\xC3\x9F" "e:"}, {"Messages", "MSG0401", "Fehler"}}},
      {"MissingLanguageFileGivesEmptyTexts", "[DefaultLanguage]\nDefault=Deutsch\n",
       {{"English", "[Messages]\nMSG0101=english\n"}},
       "Deutsch", {{"Messages", "MSG0101", ""}}},
      {"MissingConfigMeansEnglish", std::nullopt,
       {{"English", "[Messages]\nMSG0101=english\n"}},
       "English", {{"Messages", "MSG0101", "english"}}},
      {"ConfigWithoutDefaultMeansEnglish", "[Languages]\nDeutsch=Deutsch\n",
       {{"English", "[Messages]\nMSG0101=english\n"}, {"Deutsch", "[Messages]\nMSG0101=deutsch\n"}},
       "English", {{"Messages", "MSG0101", "english"}}},
      {"DefaultChoosesTheFileAndConfigNamesIgnoreCase", "[defaultlanguage]\n  DEFAULT = Deutsch\n",
       {{"English", "[Messages]\nMSG0101=english\n"}, {"Deutsch", "[Messages]\nMSG0101=deutsch\n"}},
       "Deutsch", {{"Messages", "MSG0101", "deutsch"}}},
      {"NameOutsideTheFolderLoadsNothing", "[DefaultLanguage]\nDefault=../English\n",
       {{"English", "[Messages]\nMSG0101=english\n"}},
       "../English", {{"Messages", "MSG0101", ""}}},
  };
}

// Only a fixture type; every IniCase from IniCases() becomes one instance of LoadAndLookUp.
class IniFiles : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniFiles, LoadAndLookUp) {
  const IniCase& c = GetParam();
  TempDir dir("lang");
  // A case with nullopt writes no config.ini at all, which MissingConfigMeansEnglish expects to be
  // read as English.
  if (c.config) WriteText(dir / "config.ini", *c.config);
  for (const auto& [language, text] : c.files) WriteText(dir.path() / "Languages" / (language + ".ini"), text);

  // The table reads config.ini and the chosen language file in its constructor; nothing further is
  // called before the lookups.
  LanguageTable table(Q(dir.path()));
  // The chosen name is reported even when its file is missing or points outside the folder, as the
  // last cases expect.
  EXPECT_EQ(table.CurrentLanguage().toStdString(), c.current);
  for (const Lookup& lookup : c.lookups) {
    // Section returns the section's map by reference and the static Text looks the key up in it;
    // the streamed section/key pair names a failing lookup.
    EXPECT_EQ(LanguageTable::Text(table.Section(QString::fromUtf8(lookup.section)),
                                  QString::fromUtf8(lookup.key))
                  .toStdString(),
              lookup.text)
        << lookup.section << "/" << lookup.key;
  }
}

// Each case's name becomes the parameter suffix, e.g.
// Cases/IniFiles.LoadAndLookUp/FirstOfTwoEqualKeysCounts, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IniFiles, ::testing::ValuesIn(IniCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Lookups are not read-only: a missing key is inserted with an empty text, and asking for a
// missing section creates it empty.
TEST(LanguageTable, UnknownKeysAndSectionsAreAddedEmpty) {
  TempDir dir("lang");
  WriteText(dir / "config.ini", kEnglishConfig);
  WriteText(dir.path() / "Languages" / "English.ini", "[Messages]\nMSG0101=text\n");
  LanguageTable table(Q(dir.path()));

  TextMap& messages = table.Section(QStringLiteral("Messages"));
  // The file gives Messages one key, so the size going from 1 to 2 after the MSG9999 miss proves
  // the insertion.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(LanguageTable::Text(messages, QStringLiteral("MSG9999")), QString());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages.count(QStringLiteral("MSG9999")));
  // Message reads from Messages, and the inserted empty key leaves the existing text untouched.
  EXPECT_EQ(table.Message(QStringLiteral("MSG0101")), QStringLiteral("text"));

  // The first call creates NoSuchWnd empty; the second finds that same section, and Text then
  // inserts BtnX with no text.
  EXPECT_TRUE(table.Section(QStringLiteral("NoSuchWnd")).empty());
  EXPECT_EQ(LanguageTable::Text(table.Section(QStringLiteral("NoSuchWnd")), QStringLiteral("BtnX")),
            QString());
}

// Languages follows config.ini's [Languages] lines in file order: the name is left of the first
// '=', the display text everything after it, a line without '=' shows its name, and a ';' line is
// skipped, so four lines give three entries.
TEST(LanguageTable, LanguageListKeepsFileOrder) {
  TempDir dir("lang");
  WriteText(dir / "config.ini",
            "[DefaultLanguage]\nDefault=Deutsch\n[Languages]\nZulu=isiZulu\nDeutsch=Deutsch = German\n"
            "Plain\n;Hidden=comment\n");
  LanguageTable table(Q(dir.path()));
  const auto& list = table.Languages();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, QStringLiteral("Zulu"));
  EXPECT_EQ(list[0].display, QStringLiteral("isiZulu"));
  EXPECT_EQ(list[1].name, QStringLiteral("Deutsch"));
  EXPECT_EQ(list[1].display, QStringLiteral("Deutsch = German"));
  EXPECT_EQ(list[2].name, QStringLiteral("Plain"));
  EXPECT_EQ(list[2].display, QStringLiteral("Plain"));

  // A folder with no config.ini gives no languages but still English as the current one.
  TempDir empty("lang");
  LanguageTable none(Q(empty.path()));
  EXPECT_TRUE(none.Languages().empty());
  EXPECT_EQ(none.CurrentLanguage(), QStringLiteral("English"));
}

// An 80-character default comes back as only its first 63 characters.
TEST(LanguageTable, LongLanguageNameIsCut) {
  TempDir dir("lang");
  const std::string name(80, 'x');
  WriteText(dir / "config.ini", "[DefaultLanguage]\nDefault=" + name + "\n");
  LanguageTable table(Q(dir.path()));
  EXPECT_EQ(table.CurrentLanguage().toStdString(), name.substr(0, 63));
}

// SetLanguage must change only the Default value in config.ini, keeping the comment, order, blank
// line and the Other key, then reload the texts and emit languageChanged exactly once.
TEST(LanguageTable, SetLanguageRewritesOnlyTheDefaultAndReloads) {
  TempDir dir("lang");
  test::CopyShippedLanguages(dir.path());
  WriteText(dir / "config.ini",
            "; chosen by the user\n[Languages]\nEnglish=English\nDeutsch=Deutsch\n\n"
            "[DefaultLanguage]\nDefault=English\nOther=kept\n");
  LanguageTable table(Q(dir.path()));
  // Kept so the check on MSG0401 after the switch proves the German text really differs from the
  // English one.
  const QString english = table.Message(QStringLiteral("MSG0401"));
  // Attached before the switch so the count covers only what SetLanguage emits.
  QSignalSpy changed(&table, &LanguageTable::languageChanged);

  // A window's reference to a section, taken before the switch.
  TextMap& messages = table.Section(QStringLiteral("Messages"));
  // A section that exists only because the test fills it; the German file lacks it, and after the
  // switch it is expected empty.
  TextMap& englishOnly = table.Section(QStringLiteral("NotInGerman"));
  englishOnly[QStringLiteral("Key")] = QStringLiteral("value");

  ASSERT_TRUE(table.SetLanguage(QStringLiteral("Deutsch")));
  EXPECT_EQ(changed.count(), 1);
  // The reference taken before the switch now reads the German text and keeps its address, so the
  // switch refills the existing maps in place and windows holding references see new texts without
  // asking again.
  EXPECT_EQ(LanguageTable::Text(messages, QStringLiteral("MSG0401")), QStringLiteral("Fehler"));
  EXPECT_EQ(&messages, &table.Section(QStringLiteral("Messages")));
  EXPECT_TRUE(englishOnly.empty());
  EXPECT_EQ(table.CurrentLanguage(), QStringLiteral("Deutsch"));
  EXPECT_EQ(table.Message(QStringLiteral("MSG0401")), QStringLiteral("Fehler"));
  EXPECT_NE(english, QStringLiteral("Fehler"));
  // Compared byte for byte: the only difference from the text written above is Default=English
  // becoming Default=Deutsch.
  EXPECT_EQ(ReadText(dir / "config.ini"),
            "; chosen by the user\n[Languages]\nEnglish=English\nDeutsch=Deutsch\n\n"
            "[DefaultLanguage]\nDefault=Deutsch\nOther=kept\n");

  // The next start reads the choice.
  LanguageTable again(Q(dir.path()));
  // A second table over the same folder takes Deutsch from the rewritten file and still lists both
  // languages.
  EXPECT_EQ(again.CurrentLanguage(), QStringLiteral("Deutsch"));
  EXPECT_EQ(again.Languages().size(), 2u);
}

// With config.ini impossible to write, SetLanguage returns false, emits no signal and keeps
// English current.
TEST(LanguageTable, SetLanguageThatCannotBeWrittenChangesNothing) {
  TempDir dir("lang");
  test::CopyShippedLanguages(dir.path());
  // The copied config.ini is replaced by a directory of the same name, so no file can be written
  // at that path.
  std::filesystem::remove(dir / "config.ini");
  std::filesystem::create_directory(dir / "config.ini");  // a folder in the way
  LanguageTable table(Q(dir.path()));
  QSignalSpy changed(&table, &LanguageTable::languageChanged);
  EXPECT_FALSE(table.SetLanguage(QStringLiteral("Deutsch")));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(table.CurrentLanguage(), QStringLiteral("English"));
}

TEST(LanguageTable, ASharedConfigThatCannotBeWrittenGivesWayToTheUsers) {
  // Root can write a file whose permissions allow only reading, so the shared config would take
  // the write and the user path would never be reached.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir shared("lang");
  TempDir home("lang");
  test::CopyShippedLanguages(shared.path());
  // Only the owner may read and nobody may write, so SetLanguage cannot store the choice in the
  // shared folder.
  std::filesystem::permissions(shared / "config.ini", std::filesystem::perms::owner_read);
  // Points into a folder the test never creates; after SetLanguage the file there holds
  // Default=Deutsch and a [Languages] section.
  const auto user = home.path() / "Nuvarin Data Recovery" / "config.ini";
  {
    LanguageTable table(Q(shared.path()));
    table.SetUserConfig(Q(user));
    ASSERT_TRUE(table.SetLanguage(QStringLiteral("Deutsch")));
    EXPECT_EQ(table.Message(QStringLiteral("MSG0401")), QStringLiteral("Fehler"));
    EXPECT_NE(ReadText(user).find("Default=Deutsch"), std::string::npos);
    EXPECT_NE(ReadText(user).find("[Languages]"), std::string::npos);
    // The shared file still says English, so the choice went only to the user's file.
    EXPECT_NE(ReadText(shared / "config.ini").find("Default=English"), std::string::npos);
  }
  // The next start reads the user's choice.
  LanguageTable again(Q(shared.path()));
  // The user file is named after construction, and CurrentLanguage then reports its Deutsch, so
  // SetUserConfig takes effect on a table that is already built.
  again.SetUserConfig(Q(user));
  EXPECT_EQ(again.CurrentLanguage(), QStringLiteral("Deutsch"));
  EXPECT_EQ(again.Languages().size(), 2u);
}

// One WriteProfileString case: the file before (nullopt: no file) and its exact text after
// DefaultLanguage/Default is set to Deutsch.
struct WriteCase {
  const char* name;
  std::optional<std::string> before;
  std::string after;
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

// Besides the exact text, ProfileString must read the value back; its empty default would show if
// the key were not found.
TEST_P(ProfileWrite, SetsTheKeyAndKeepsTheRest) {
  TempDir dir("ini");
  const auto path = dir / "config.ini";
  if (GetParam().before) WriteText(path, *GetParam().before);
  // Asserted because both later checks read the file the call writes.
  ASSERT_TRUE(WriteProfileString(Q(path), QStringLiteral("DefaultLanguage"),
                                 QStringLiteral("Default"), QStringLiteral("Deutsch")));
  EXPECT_EQ(ReadText(path), GetParam().after);
  EXPECT_EQ(ProfileString(Q(path), QStringLiteral("DefaultLanguage"), QStringLiteral("Default"),
                          QString()),
            QStringLiteral("Deutsch"));
}

// A missing file or section is created at the end; a missing key goes after the section's last key
// and before its blank line; section and key match in any case, the line is rewritten as
// Default=Deutsch with CRLF turned to LF and spaces dropped; a last line without newline gains
// one; only the first of two equal sections is edited.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::ValuesIn(std::vector<WriteCase>{
        {"NoFile", std::nullopt, "[DefaultLanguage]\nDefault=Deutsch\n"},
        {"NoSection", "[Languages]\nEnglish=English\n",
         "[Languages]\nEnglish=English\n[DefaultLanguage]\nDefault=Deutsch\n"},
        {"SectionWithoutKey", "[DefaultLanguage]\nOther=1\n\n[Languages]\nEnglish=English",
         "[DefaultLanguage]\nOther=1\nDefault=Deutsch\n\n[Languages]\nEnglish=English\n"},
        {"KeyInAnyCase", "[defaultLANGUAGE]\r\n  default = English\r\n",
         "[defaultLANGUAGE]\nDefault=Deutsch\n"},
        {"OnlyTheFirstSectionChanges", "[DefaultLanguage]\nDefault=A\n[DefaultLanguage]\nDefault=B\n",
         "[DefaultLanguage]\nDefault=Deutsch\n[DefaultLanguage]\nDefault=B\n"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// One FormatMessage case: a printf-style pattern, the texts that fill its placeholders, and the
// expected result.
struct FormatCase {
  const char* format;
  QStringList args;
  const char* expected;
};

// Each placeholder, whatever its shape (%c, %s, %d, %I64u), takes the next argument as plain text
// with no conversion, and %% gives one percent sign.
TEST(MessageFormat, PlaceholdersTakeTheArgumentsInOrder) {
  const std::vector<FormatCase> cases = {
      {"Scanning drive %c:", {"E"}, "Scanning drive E:"},
      {"Selected: %s in %d files", {"1.5 MB", "12"}, "Selected: 1.5 MB in 12 files"},
      {"%s %d%%", {"Scanned:", "42"}, "Scanned: 42%"},
      {"%s %I64u / %I64u", {"Sectors:", "10", "2048"}, "Sectors: 10 / 2048"},
      {"Processed %d of %d files: %d recovered, %d failed.", {"3", "4", "2", "1"},
       "Processed 3 of 4 files: 2 recovered, 1 failed."},
      // An argument is never read again as a format.
      {"%s files", {"%d%s"}, "%d%s files"},
      // Missing arguments and unknown shapes stay visible.
      {"%s and %s", {"one"}, "one and %s"},
      {"100%x %q", {"a"}, "100%x %q"},
      {"ends with %", {}, "ends with %"},
  };
  // The format is streamed so a failure names its case.
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatMessage(QString::fromUtf8(c.format), c.args).toStdString(), c.expected)
        << c.format;
  }
}

}  // namespace
}  // namespace nuvarin::app
