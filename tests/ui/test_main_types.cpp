// The file-type table and the extension registry: the table's rows as the
// program carries them, group switching, the search pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "storage/file_type_groups.h"
#include "ui/file_icons.h"

namespace nuvarin::ui {
namespace {

const FileTypeTable& Table() { return FileTypeTable::Builtin(); }

std::vector<const FileTypeOption*> WithText(const std::string& text) {
  std::vector<const FileTypeOption*> out;
  for (const FileTypeOption& o : Table().Options())
    if (o.text == text) out.push_back(&o);
  return out;
}

TEST(FileTypeTable, CarriesEveryRowWithItsQuirks) {
  ASSERT_EQ(Table().Options().size(), 134u);
  const size_t perGroup[] = {41, 22, 32, 24, 14, 1};
  for (TypeGroup g : kAllTypeGroups)
    EXPECT_EQ(Table().GroupOptions(g).size(), perGroup[static_cast<int>(g)]) << GroupLayoutName(g);

  struct Row {
    const char* text;
    const char* userData;
    TypeGroup group;
    size_t copies;
  };
  const Row rows[] = {
      // Each of these names the extension its text gives (the files of those
      // cameras are photos for both faces).
      {"Kodak (.k25)", "k25", TypeGroup::kPhoto, 1},
      {"Minolta (.mrw)", "mrw", TypeGroup::kPhoto, 1},
      {"DNG Photo Files (.dng)", "dng", TypeGroup::kPhoto, 1},
      {"MQV Files (.mqv)", "mqv", TypeGroup::kVideo, 1},
      {"FLV Files (.flv)", "flv", TypeGroup::kVideo, 1},
      {"APE Files (.ape)", "ape", TypeGroup::kAudio, 1},
      {"PST Files (.pst)", "pst", TypeGroup::kOffice, 2},
      {"Real Media (.rm)", "rm", TypeGroup::kAudio, 1},
      {"RM Video Files (.rm)", "rm", TypeGroup::kVideo, 1},
      {"JPG/JPEG (.jpg .jpeg)", "jpg|jpeg", TypeGroup::kPhoto, 1},
      {"Other Files (.*)", "other", TypeGroup::kOther, 1},
      {"HEIC Photos (.heic .heif)", "heic|heif", TypeGroup::kPhoto, 1},
      {"FLAC Files (.flac)", "flac", TypeGroup::kAudio, 1},
      {"JSON Files (.json)", "json", TypeGroup::kOffice, 1},
  };
  for (const Row& r : rows) {
    auto found = WithText(r.text);
    ASSERT_EQ(found.size(), r.copies) << r.text;
    for (const FileTypeOption* o : found) {
      EXPECT_EQ(o->userData, r.userData) << r.text;
      EXPECT_EQ(o->group, r.group) << r.text;
    }
  }
  ASSERT_NE(Table().OtherItem(), nullptr);
  EXPECT_EQ(Table().OtherItem()->text, "Other Files (.*)");
}

TEST(FileTypeTable, NamesIconsAndExtensionsOfAnOption) {
  struct Case {
    const char* text;
    const char* typeName;
    const char* icon;
    std::vector<std::string> extensions;
  };
  const Case cases[] = {
      {"JPG/JPEG (.jpg .jpeg)", "JPG/JPEG", "file='FileIcon/jpg.png'", {"jpg", "jpeg"}},
      {"OGG Files(.ogg)", "OGG File", "file='FileIcon/ogg.png'", {"ogg"}},  // the character before "(" goes
      {"Paintbrush Files (.pcx .scr)", "Paintbrush Files", "file='FileIcon/photo_default.png'", {"pcx", "scr"}},
      {"WAV Files (.wav)", "WAV Files", "file='FileIcon/au.png'", {"wav"}},
  };
  for (const Case& c : cases) {
    auto found = WithText(c.text);
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0]->TypeName(), c.typeName);
    EXPECT_EQ(found[0]->IconAttribute(), c.icon);
    EXPECT_EQ(found[0]->Extensions(), c.extensions);
  }
}

TEST(FileTypeTable, RefusesAMalformedLine) {
  FileTypeTable t;
  std::string error;
  EXPECT_TRUE(FileTypeTable::Parse("# comment\n\nFileTypeZip\t-\tZIP Files (.zip)\tzip\tzip.png\tapplication-zip\n", t, error));
  EXPECT_EQ(t.Options().size(), 1u);
  const char* bad[] = {
      "FileTypeZip\t-\tZIP Files (.zip)\tzip\tzip.png\n",                    // a column short
      "FileTypeNone\t-\tZIP Files (.zip)\tzip\tzip.png\tapplication-zip\n",  // unknown group
      "FileTypeZip\t-\tZIP Files (.zip)\t\tzip.png\tapplication-zip\n",      // no extension
      "FileTypeZip\t-\tZIP Files (.zip)\tZIP\tzip.png\tapplication-zip\n",   // extensions are lower case
      "FileTypeZip\t-\tZIP Files (.zip)\tzip||7z\tzip.png\tapplication-zip\n",  // an empty one
  };
  for (const char* text : bad) {
    EXPECT_FALSE(FileTypeTable::Parse(std::string("# ok\n") + text, t, error)) << text;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_TRUE(t.Options().empty());
  }
}

TEST(ExtensionRegistry, StartsWithLastOwnersAndPatternInKeyOrder) {
  ExtensionRegistry reg;
  reg.Start();
  const std::string pattern = reg.SearchPattern();
  EXPECT_EQ(pattern.rfind("*.3g2|*.3gp|*.7z|", 0), 0u) << pattern;
  EXPECT_NE(pattern.find("|*.other"), std::string::npos);
  EXPECT_NE(pattern.find("*.k25|"), std::string::npos);
  EXPECT_NE(pattern.find("*.mqv|"), std::string::npos);
  // A later option of the table replaces an earlier owner.
  ASSERT_NE(reg.FindOption("rm"), nullptr);
  EXPECT_EQ(reg.FindOption("rm")->text, "RM Video Files (.rm)");
  ASSERT_NE(reg.FindOption("cr2"), nullptr);
  EXPECT_EQ(reg.FindOption("cr2")->TypeName(), "Canon");
  ASSERT_NE(reg.FindOption("k25"), nullptr);
  EXPECT_EQ(reg.FindOption("k25")->TypeName(), "Kodak");
  EXPECT_EQ(reg.FindOption("JPG"), nullptr);  // keys are lower case
}

TEST(ExtensionRegistry, GroupSwitchesMoveSharedExtensions) {
  ExtensionRegistry reg;
  reg.Start();
  const size_t all = reg.Size();
  reg.SetGroup(TypeGroup::kAudio, false);
  EXPECT_EQ(reg.FindOption("rm"), nullptr) << "switching Audio off removes rm altogether";
  EXPECT_EQ(reg.FindOption("mp3"), nullptr);
  reg.SetGroup(TypeGroup::kAudio, true);
  ASSERT_NE(reg.FindOption("rm"), nullptr);
  EXPECT_EQ(reg.FindOption("rm")->text, "Real Media (.rm)");
  EXPECT_EQ(reg.Size(), all);
  reg.SetGroup(TypeGroup::kVideo, false);
  reg.SetGroup(TypeGroup::kVideo, true);
  EXPECT_EQ(reg.FindOption("rm")->group, TypeGroup::kVideo);
}

// The file-type page's rows: a row is chosen while all its extensions are,
// whichever row owns them, so rows that share an extension move together.
TEST(ExtensionRegistry, RowsThatShareAnExtensionMoveTogether) {
  ExtensionRegistry reg;
  reg.Start();
  // At start every row is chosen, also those whose extension a later row owns.
  for (const FileTypeOption& o : Table().Options()) EXPECT_TRUE(reg.Holds(o)) << o.text;
  const FileTypeOption* audio = WithText("Real Media (.rm)").front();
  const FileTypeOption* video = WithText("RM Video Files (.rm)").front();
  const auto pst = WithText("PST Files (.pst)");
  struct Step {
    const FileTypeOption* row;
    bool on;
    bool audioHeld, videoHeld;
    const FileTypeOption* owner;
  };
  const Step steps[] = {
      {audio, false, false, false, nullptr},  // off goes for both rows
      {video, true, true, true, video},       // on comes back for both
      {audio, true, true, true, audio},       // the row switched on last owns it
  };
  for (const Step& s : steps) {
    reg.SetOption(*s.row, s.on);
    EXPECT_EQ(reg.Holds(*audio), s.audioHeld) << s.row->text << " " << s.on;
    EXPECT_EQ(reg.Holds(*video), s.videoHeld) << s.row->text << " " << s.on;
    EXPECT_EQ(reg.FindOption("rm"), s.owner);
  }
  reg.SetOption(*pst.front(), false);
  EXPECT_FALSE(reg.Holds(*pst.back()));
  // Rows that share nothing stay as they are.
  EXPECT_TRUE(reg.Holds(*WithText("Canon (.cr2)").front()));
  reg.SetOption(*WithText("Canon (.cr2)").front(), false);
  EXPECT_TRUE(reg.Holds(*WithText("DNG Photo Files (.dng)").front()));
}

TEST(ExtensionRegistry, EveryGroupOffGivesTheFixedLists) {
  ExtensionRegistry reg;
  reg.Start();
  for (TypeGroup g : kAllTypeGroups) reg.SetGroup(g, false);
  EXPECT_TRUE(reg.Empty());
  EXPECT_EQ(reg.SearchPattern(), AllGroupsPattern());
  reg.SetGroup(TypeGroup::kOther, true);
  EXPECT_EQ(reg.SearchPattern(), "*.other");
}

}  // namespace
}  // namespace nuvarin::ui
