// Size and duration texts, and the file type groups with their patterns.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdint>
#include <string>

#include "storage/file_type_groups.h"
#include "storage/text_helpers.h"

namespace nuvarin {
namespace {

// Units step at each power of 1024 and keep two decimals: 1536 is 1536/1024 = 1.50 KB, while
// 1048575 is just under 1024², so it stays in KB and rounds to 1024.00 KB. Negative sizes stay in
// bytes, and TB is the largest unit, so INT64_MAX gives 8388608.00 TB.
TEST(TextHelpers, SizeText) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 Bytes"},
      {1023, "1023 Bytes"},
      {-5, "-5 Bytes"},
      {-2048, "-2048 Bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {1099511627775, "1024.00 GB"},
      {1099511627776, "1.00 TB"},
      {1649267441664, "1.50 TB"},
      {INT64_MAX, "8388608.00 TB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(SizeText(n), text) << n;
}

// Under a minute shows seconds, under an hour minutes and seconds, and beyond that hours and
// minutes with the seconds dropped: 7384 is 7200 plus 184 s, so "2 Hour 3 Min". Hours never roll
// into days, as 90061 gives "25 Hour 1 Min".
TEST(TextHelpers, DurationText) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 Sec"},           {59, "59 Sec"},           {-3, "-3 Sec"},
      {60, "1 Min 0 Sec"},    {3599, "59 Min 59 Sec"},  {3600, "1 Hour 0 Min"},
      {7384, "2 Hour 3 Min"}, {90061, "25 Hour 1 Min"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(DurationText(s), text) << s;
}

// Each group's list is a fixed '|'-joined run of "*.ext" masks, and the others group has an empty
// list.
TEST(FileTypeGroups, ListsComeFromTheFileTypeTable) {
  EXPECT_STREQ(
      GroupList(FileGroup::kPhoto),
      "*.bmp|*.gif|*.jpg|*.jpeg|*.png|*.psd|*.tif|*.tiff|*.pcx|*.scr|*.ico|*.nef|*.nrw|*.crw|*.cr2|*.sr2|"
      "*.arw|*.srf|*.djvu|*.pgm|*.k25|*.kdc|*.dcr|*.raf|*.iff|*.pbm|*.mef|*.jp2|*.mos|*.x3f|*.orf|*.erf|"
      "*.indd|*.pef|*.psp|*.mrw|*.dng|*.raw|*.pct|*.tga|*.thm|*.heic|*.heif|*.avif|*.webp");
  EXPECT_STREQ(
      GroupList(FileGroup::kAudio),
      "*.mp3|*.wav|*.ape|*.aiff|*.rps|*.mid|*.midi|*.m4a|*.m4p|*.au|*.ogg|*.wma|*.rm|*.ra|*.acd|*.amr|"
      "*.at3|*.caf|*.dss|*.m4r|*.nra|*.snd|*.flac|*.opus");
  EXPECT_STREQ(
      GroupList(FileGroup::kVideo),
      "*.rmvb|*.rm|*.mpeg|*.mov|*.avi|*.wmv|*.asf|*.mp4|*.flv|*.fla|*.swf|*.m4v|*.3gp|*.dv|*.3g2|*.m4b|"
      "*.mkv|*.mts|*.divx|*.ogm|*.moi|*.vob|*.ajp|*.f4v|*.mqv|*.svi|*.vid|*.tod|*.hdmov|*.mod|*.mxf|*.lrv");
  EXPECT_STREQ(
      GroupList(FileGroup::kDocument),
      "*.doc|*.docx|*.xls|*.xlsx|*.ppt|*.pptx|*.txt|*.pdf|*.xml|*.html|*.htm|*.chm|*.ods|*.ole|*.odt|"
      "*.pst|*.dbx|*.wps|*.dps|*.et|*.one|*.mpp|*.mdb|*.accdb|*.json|*.csv|*.log");
  EXPECT_STREQ(GroupList(FileGroup::kArchive),
               "*.zip|*.rar|*.tar|*.gzip|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso");
  EXPECT_STREQ(GroupList(FileGroup::kOthers), "");
  EXPECT_STREQ(
      kPreviewDocumentList,
      "*.pdf|*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt|*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|"
      "*.odp|*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg|*.zip|*.rar|"
      "*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso");
  // The token has no "*." prefix, so as a pattern it matches no extension.
  EXPECT_STREQ(kOtherToken, ".other");
  // Every extension of a list is named by a row of that group or, shared
  // with a later row, by that row; and every row's extensions are in its list.
  for (const FileTypeRow& row : FileTypeRows()) {
    // The catch-all row is skipped because its word names no extension.
    if (row.IsOtherItem()) continue;
    for (const std::string& ext : row.Extensions()) {
      EXPECT_TRUE(ListHasExtension(GroupList(row.group), ext)) << row.text << " " << ext;
      // ASSERT ends the test at the first extension with no row.
      ASSERT_NE(RowOfExtension(ext), nullptr) << ext;
    }
  }
}

// Needs a catch-all row in the others group; if there is more than one, the loop keeps the last.
TEST(FileTypeGroups, BuiltInTableIsWellFormed) {
  std::vector<FileTypeRow> rows;
  std::string error;
  ASSERT_FALSE(FileTypeRows().empty());
  const FileTypeRow* other = nullptr;
  for (const FileTypeRow& row : FileTypeRows())
    if (row.IsOtherItem()) other = &row;
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->group, FileGroup::kOthers);
  EXPECT_EQ(RowOfExtension("other"), nullptr);  // the catch-all row's word names no kind
  // ParseFileTypeTable refuses this one-line table and leaves rows empty on failure.
  EXPECT_FALSE(ParseFileTypeTable("FileTypeZip\t-\tZIP\tzip\n", rows, error));
  EXPECT_TRUE(rows.empty());
}

// Joins the five named groups in the order photo, audio, video, document, archive, with no
// ".other" token.
TEST(FileTypeGroups, Patterns) {
  EXPECT_EQ(AllGroupsPattern(), std::string(GroupList(FileGroup::kPhoto)) + "|" + GroupList(FileGroup::kAudio) +
                                    "|" + GroupList(FileGroup::kVideo) + "|" + GroupList(FileGroup::kDocument) +
                                    "|" + GroupList(FileGroup::kArchive));
  EXPECT_EQ(AllGroupsPattern().find(".other"), std::string::npos);  // picking nothing leaves others out
  EXPECT_EQ(PatternForGroups({FileGroup::kOthers}), ".other");
  // Named lists keep the order given, and kOthers adds ".other" at the end wherever it stands:
  // {audio, others, archive} gives audio|archive|.other.
  EXPECT_EQ(PatternForGroups({FileGroup::kAudio, FileGroup::kOthers, FileGroup::kArchive}),
            std::string(GroupList(FileGroup::kAudio)) + "|" + GroupList(FileGroup::kArchive) + "|.other");
  // A single group gives its list with no separator.
  EXPECT_EQ(PatternForGroups({FileGroup::kPhoto}), GroupList(FileGroup::kPhoto));
  // Whole masks, any letter case; never a part of one.
  struct Case {
    const char* pattern;
    const char* ext;
    bool has;
  };
  // Matching is by whole mask: "avi" is not found in "*.avif", ".other" lacks "*." so it never
  // matches, while "*.other" does. An empty pattern or extension always fails.
  const Case cases[] = {
      {"*.avif|*.jpg", "avi", false}, {"*.avif|*.jpg", "avif", true}, {"*.JPG", "jpg", true},
      {"*.jpg", "JPG", true},         {"*.mp3", "mp", false},         {".other", "other", false},
      {"*.other", "other", true},     {"", "jpg", false},             {"*.jpg", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PatternHasExtension(c.pattern, c.ext), c.has) << c.pattern << " " << c.ext;
}

// The last extension decides, in any case, so "a.tar.gz" is gz, an archive. When two rows share an
// extension the later row wins, as "rm" does for video. Names with no extension, an empty one or
// one that no row names fall into others.
TEST(FileTypeGroups, GroupOfNameIsTheGroupOfTheRowThatNamesTheKind) {
  const std::pair<const char*, FileGroup> cases[] = {
      {"a.jpg", FileGroup::kPhoto},
      {"A.JPG", FileGroup::kPhoto},
      {"song.mp3", FileGroup::kAudio},
      {"clip.rm", FileGroup::kVideo},  // the video row comes after the audio row that also names it
      {"movie.mkv", FileGroup::kVideo},
      {"movie.avi", FileGroup::kVideo},  // not a part of "*.avif"
      {"clip.flv", FileGroup::kVideo},
      {"x.docx", FileGroup::kDocument},
      {"a.tar.gz", FileGroup::kArchive},
      {"IMG_0001.HEIC", FileGroup::kPhoto},
      {"a.avif", FileGroup::kPhoto},
      {"b.webp", FileGroup::kPhoto},
      {"raw.DNG", FileGroup::kPhoto},
      {"kodak.k25", FileGroup::kPhoto},
      {"song.flac", FileGroup::kAudio},
      {"voice.opus", FileGroup::kAudio},
      {"data.json", FileGroup::kDocument},
      {"table.csv", FileGroup::kDocument},
      {"service.log", FileGroup::kDocument},
      {"run.sh", FileGroup::kOthers},
      {"font.otf", FileGroup::kOthers},
      {"readme", FileGroup::kOthers},
      {"a.", FileGroup::kOthers},
      {"weird.xyz", FileGroup::kOthers},
      {"m.mp", FileGroup::kOthers},  // no part of "*.bmp"
      {"x.other", FileGroup::kOthers},
      {".bashrc", FileGroup::kOthers},
  };
  for (const auto& [name, group] : cases) EXPECT_EQ(GroupOfName(name), group) << name;
}

// Each group round-trips through its folder name; "Other" also parses to kOthers, while unknown or
// empty names are refused.
TEST(FileTypeGroups, FolderNamesAndParsing) {
  const std::pair<FileGroup, const char*> names[] = {
      {FileGroup::kPhoto, "photo"},       {FileGroup::kAudio, "audio"},     {FileGroup::kVideo, "video"},
      {FileGroup::kDocument, "document"}, {FileGroup::kArchive, "archive"}, {FileGroup::kOthers, "others"},
  };
  for (const auto& [group, name] : names) {
    EXPECT_STREQ(GroupFolderName(group), name);
    FileGroup parsed;
    ASSERT_TRUE(ParseGroupName(name, parsed)) << name;
    EXPECT_EQ(parsed, group);
  }
  FileGroup parsed;
  EXPECT_TRUE(ParseGroupName("Other", parsed));
  EXPECT_EQ(parsed, FileGroup::kOthers);
  EXPECT_FALSE(ParseGroupName("pictures", parsed));
  EXPECT_FALSE(ParseGroupName("", parsed));
}

// Where every engine writes a preview: documents under their own (safe) name,
// pictures to tmp.jpg, sound and video to tmp.avi, the rest to memory.
TEST(FileTypeGroups, PreviewDestinations) {
  // A '/' in the name becomes '_', so "../evil.pdf" stays inside the folder as ".._evil.pdf".
  // Names with no preview engine, such as .txt, give an empty path.
  const std::filesystem::path folder = "/logs";
  const std::pair<const char*, const char*> cases[] = {
      {"Report.PDF", "/logs/Report.PDF"}, {"a.docx", "/logs/a.docx"},  {"photo.jpg", "/logs/tmp.jpg"},
      {"scan.TIFF", "/logs/tmp.jpg"},     {"song.mp3", "/logs/tmp.avi"}, {"clip.mkv", "/logs/tmp.avi"},
      {"notes.txt", ""},                  {"x.do", ""},                  {"readme", ""},
      {"../evil.pdf", "/logs/.._evil.pdf"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(PreviewDestination(name, folder).string(), std::string(expected)) << name;
  }
  // An overlong name of 300 letters plus ".pdf" gives an empty path instead of a document
  // destination.
  EXPECT_TRUE(PreviewDestination(std::string(300, 'a') + ".pdf", folder).empty());
  // ListHasExtension also matches only whole masks: "z" is not found in "*.7z".
  EXPECT_TRUE(ListHasExtension(GroupList(FileGroup::kArchive), "7z"));
  EXPECT_FALSE(ListHasExtension(GroupList(FileGroup::kArchive), "z"));
  EXPECT_FALSE(ListHasExtension(GroupList(FileGroup::kArchive), ""));
}

}  // namespace
}  // namespace nuvarin
