// The result views: type groups and the tree, checks of rows, nodes and
// groups, the header box, sorting, the filter bar, the models over them.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "ui/result_models.h"
#include "ui/result_set.h"

namespace nuvarin::ui {
namespace {

// FILETIME of a UTC date and time.
uint64_t Filetime(int y, unsigned m, unsigned d, unsigned hh, unsigned mm, unsigned ss) {
  // days from civil (1970 based), then to 1601
  y -= m <= 2;
  // Jan and Feb count as months 11 and 12 of the year before (y -= m <= 2), so a leap day falls at
  // the end of that year. Subtracting 399 before dividing makes the division round down for years
  // below zero, giving 400-year eras that start at year 0, 400, 800 and so on.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1. For March, (153*0+2)/5 = 0. For December, (153*9+2)/5 =
  // 275. For January, m+9 = 10, so (1530+2)/5 = 306. Then d - 1 is added.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // Day within the 400-year era, from 0 to 146096, counting a leap day every 4th year except every
  // 100th.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the count from 0000-03-01 to 1970-01-01, and 134774 adds the days from 1601-01-01
  // to 1970. For 2015-3-7: era 5, yoe 15, doy 6, doe 5484, so days = 730485 + 5484 - 719468 +
  // 134774 = 151275.
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468 + 134774;
  // Seconds since 1601 times 10^7 gives the count of 100-nanosecond ticks.
  return (static_cast<uint64_t>(days) * 86400 + hh * 3600 + mm * 60 + ss) * 10000000ULL;
}

// The fields of a finding that the tests vary. By default it is a file of size 0 with modified
// time 0, which DateText prints as dashes.
struct FindingShape {
  const char* name;
  uint64_t size = 0;
  bool folder = false;
  uint64_t modified = 0;
};

// Builds one FAT finding per shape, in the given order, with item ids 1, 2, 3 and so on. The ids
// restart at 1 on each call, so findings from two calls differ only by `drive`.
std::vector<JobFinding> Findings(const std::vector<FindingShape>& shapes, uint16_t drive = 1) {
  std::vector<JobFinding> out;
  uint32_t id = 1;
  for (const FindingShape& s : shapes) {
    // Value-initialised, so every field not set below is zero.
    JobFinding f{};
    f.item.driveLetter = drive;
    f.item.sourceKind = kSourceFastFat;
    f.item.itemId = id++;
    f.item.isFolder = s.folder ? 1 : 0;
    f.item.contentCheck = 1;
    f.item.size = s.size;
    f.item.modificationTime = s.modified;
    f.item.SetName(s.name);
    out.push_back(f);
  }
  return out;
}

// Adds the findings in order, so a Row equals the finding's index in the given vector. The
// registry is started before Reset reads it.
struct Fixture {
  SearchFindings results;
  ExtensionRegistry registry;
  ResultSet set;
  explicit Fixture(const std::vector<JobFinding>& r) {
    for (const JobFinding& f : r) results.Add(f);
    registry.Start();
    set.Reset(&results, registry);
  }
  // Index of the node whose key matches, found by a linear search, or kNoNode when no node has
  // that key.
  uint32_t Node(const std::string& key) const {
    for (uint32_t i = 0; i < set.Nodes().size(); ++i)
      if (set.Nodes()[i].key == key) return i;
    return kNoNode;
  }
  // Names of the listed rows in their listed order, so the result reflects both sorting and
  // filtering.
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> out;
    for (Row r : set.Listed()) out.emplace_back(results[r].item.Name());
    return out;
  }
};

// TypeKeyOf folds aliases such as JPEG and jpg into one key, uses only the last extension
// ("t.tar.gz" gives "gz"), and gives "unknow" for a name with no dot and an empty key for a
// trailing dot.
TEST(ResultTypes, KeysFoldAndUnnamedKindsShareTheOtherFilesNode) {
  const char* keys[][2] = {{"a.JPEG", "jpg"}, {"b.jpg", "jpg"}, {"c", "unknow"}, {"x.TIFF", "tif"},
                           {"s.scr", "pcx"},  {"m.midi", "mid"}, {"p.m4p", "m4a"}, {"d.docx", "doc"},
                           {"e.XLSX", "xls"}, {"f.pptx", "ppt"}, {"g.htm", "html"}, {"t.tar.gz", "gz"},
                           {"dot.", ""}};
  for (auto& k : keys) EXPECT_EQ(TypeKeyOf(k[0]), k[1]) << k[0];

  // Rows 0 to 7 in this order: a.JPEG, b.jpg, c, z.zzz, r.k25, q.cr2, y.exe, w.other.
  Fixture f(Findings({{"a.JPEG", 10}, {"b.jpg", 20}, {"c", 5}, {"z.zzz", 1}, {"r.k25", 3}, {"q.cr2", 4},
                      {"y.exe", 2}, {"w.other", 6}}));
  const auto& photo = f.set.GroupNodes(TypeGroup::kPhoto);
  ASSERT_EQ(photo.size(), 3u);  // cr2, jpg, k25: each row names its own extension
  EXPECT_EQ(f.set.Nodes()[photo[0]].Text(), "Canon (1)");
  EXPECT_EQ(f.set.Nodes()[photo[1]].Text(), "JPG/JPEG (2)");
  EXPECT_EQ(f.set.Nodes()[photo[2]].Text(), "Kodak (1)");
  // Every kind the table does not name (and a name without an extension,
  // and the catch-all row's own word) is in the one node last under Other.
  const auto& other = f.set.GroupNodes(TypeGroup::kOther);
  ASSERT_EQ(other.size(), 1u);
  const TypeNode& rest = f.set.Nodes()[other.back()];
  EXPECT_TRUE(rest.IsOtherFiles());
  EXPECT_EQ(rest.Text(), "Other files (4)");
  // Rows c, z.zzz, y.exe and w.other.
  EXPECT_EQ(*rest.rows, (std::vector<Row>{2, 3, 6, 7}));  // in result order
  // The group count is a, b, r and q, which is more than the three nodes shown under Photo.
  EXPECT_EQ(f.set.GroupCount(TypeGroup::kPhoto), 4u);
  // No finding is audio, so the Audio group is not shown.
  EXPECT_FALSE(f.set.GroupVisible(TypeGroup::kAudio));
  EXPECT_EQ(f.set.FirstNode(), photo[0]);
  // The type column keeps the name's own extension spelling, upper case here. A name with no
  // extension shows "file".
  EXPECT_EQ(TypeColumnText(f.results[0].item), "JPEG");
  EXPECT_EQ(TypeColumnText(f.results[2].item), "file");

  // The tree never hides a finding: its groups add up to the findings, and
  // every row has a node, also with the catch-all row switched off.
  for (bool otherOn : {true, false}) {
    f.registry.SetGroup(TypeGroup::kOther, otherOn);
    f.set.Reset(&f.results, f.registry);
    uint64_t total = 0;
    for (TypeGroup g : kAllTypeGroups) total += f.set.GroupCount(g);
    EXPECT_EQ(total, f.results.size()) << otherOn;
    for (Row r = 0; r < f.results.size(); ++r) EXPECT_NE(f.set.NodeOfRow(r), kNoNode) << r;
  }
}

// A .rm file starts under Video. Switching Audio off and on again, then resetting, puts it under
// Audio with the Real Media text.
TEST(ResultTypes, RmFollowsTheAudioSwitch) {
  Fixture f(Findings({{"song.rm", 1}}));
  EXPECT_EQ(f.set.Nodes()[0].group, TypeGroup::kVideo);
  f.registry.SetGroup(TypeGroup::kAudio, false);
  f.registry.SetGroup(TypeGroup::kAudio, true);
  // Reset is what lets the set see the registry's changed switches.
  f.set.Reset(&f.results, f.registry);
  EXPECT_EQ(f.set.Nodes()[0].group, TypeGroup::kAudio);
  EXPECT_EQ(f.set.Nodes()[0].Text(), "Real Media (1)");
}

// Month and day are not zero-padded but the time fields are. The 2024 case covers a leap day, and
// 0 gives the placeholder.
TEST(ResultTypes, DateTexts) {
  EXPECT_EQ(DateText(Filetime(2015, 3, 7, 9, 5, 0)), "2015-3-7 09:05:00");
  EXPECT_EQ(DateText(Filetime(1999, 12, 31, 23, 59, 59)), "1999-12-31 23:59:59");
  EXPECT_EQ(DateText(Filetime(2024, 2, 29, 0, 0, 1)), "2024-2-29 00:00:01");
  EXPECT_EQ(DateText(0), "    ----    ");
}

TEST(ResultChecks, HeaderAndNodeFollowTheRows) {
  // The sizes are powers of two, so CheckedBytes shows which rows are checked: 1+2+4 = 7 and
  // 1+2+4+8+16 = 31. The GIF is never checked, so Photo stays partial whenever anything is
  // checked.
  Fixture f(Findings({{"1.png", 1}, {"2.png", 2}, {"3.png", 4}, {"4.png", 8}, {"5.png", 16}, {"x.gif", 32}}));
  const uint32_t png = f.Node("png");
  f.set.ListNode(png);
  ASSERT_EQ(f.set.Listed().size(), 5u);
  struct Step {
    std::vector<int> rows;
    bool on;
    CheckState expected;
    uint64_t bytes;
  };
  const Step steps[] = {
      {{0, 1, 2}, true, CheckState::kPartial, 7},
      {{3, 4}, true, CheckState::kChecked, 31},
      {{0, 1, 2, 3, 4}, false, CheckState::kUnchecked, 0},
  };
  for (const Step& s : steps) {
    // The indices point into the listing, which is mapped to rows through Listed().
    for (int i : s.rows) f.set.SetChecked(f.set.Listed()[i], s.on);
    EXPECT_EQ(f.set.ListedState(), s.expected);
    EXPECT_EQ(f.set.NodeState(png), s.expected);
    EXPECT_EQ(f.set.GroupState(TypeGroup::kPhoto),
              s.expected == CheckState::kUnchecked ? CheckState::kUnchecked : CheckState::kPartial);
    EXPECT_EQ(f.set.CheckedBytes(), s.bytes);
  }
}

TEST(ResultChecks, GroupChecksSumAndSurviveNodeSwitches) {
  Fixture f(Findings({{"a.jpg", 100}, {"b.png", 200}, {"c.png", 300}, {"d.mp3", 7}}));
  // Checks a, b and c: 100 + 200 + 300 = 600 bytes.
  f.set.CheckGroup(TypeGroup::kPhoto, true);
  EXPECT_EQ(f.set.CheckedCount(), 3u);
  EXPECT_EQ(f.set.CheckedBytes(), 600u);
  EXPECT_EQ(f.set.GroupState(TypeGroup::kPhoto), CheckState::kChecked);
  EXPECT_EQ(f.set.GroupState(TypeGroup::kAudio), CheckState::kUnchecked);

  // Unchecking a row, listing another node and coming back leaves that row unchecked. Checks
  // belong to rows, not to a listing.
  f.set.ListNode(f.Node("png"));
  f.set.SetChecked(f.set.Listed()[0], false);
  f.set.ListNode(f.Node("mp3"));
  f.set.ListNode(f.Node("png"));
  EXPECT_FALSE(f.set.IsChecked(f.set.Listed()[0]));
  EXPECT_TRUE(f.set.IsChecked(f.set.Listed()[1]));
  EXPECT_EQ(f.set.GroupState(TypeGroup::kPhoto), CheckState::kPartial);

  f.set.CheckGroup(TypeGroup::kPhoto, false);
  EXPECT_EQ(f.set.CheckedCount(), 0u);
  EXPECT_EQ(f.set.CheckedBytes(), 0u);
}

TEST(ResultChecks, OneKeyIsCheckedOnceAndCopiesComeInKeyOrder) {
  // Row 0 is b.jpg (drive 1, id 1), row 1 is a.jpg (drive 1, id 2), row 2 is z.jpg (drive 0, id
  // 1), and row 3 is a copy of row 0.
  auto results = Findings({{"b.jpg", 10}, {"a.jpg", 20}});
  auto other = Findings({{"z.jpg", 5}}, 0);  // drive 0 sorts first
  results.push_back(other[0]);
  results.push_back(results[0]);  // the same finding twice
  Fixture f(results);
  // Checking the copy also checks row 0, because the two share one key. The count stays 1 and the
  // bytes stay 10.
  f.set.SetChecked(3, true);
  EXPECT_TRUE(f.set.IsChecked(0));
  EXPECT_EQ(f.set.CheckedCount(), 1u);
  EXPECT_EQ(f.set.NodeState(f.Node("jpg")), CheckState::kPartial);
  f.set.SetChecked(3, true);  // not inserted twice
  EXPECT_EQ(f.set.CheckedBytes(), 10u);
  // Three distinct keys. The copies come out drive 0 first, then drive 1 by item id.
  f.set.CheckNode(f.Node("jpg"), true);
  EXPECT_EQ(f.set.CheckedCount(), 3u);
  auto copies = f.set.CheckedFindings();
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].item.Name(), "z.jpg");
  EXPECT_EQ(copies[1].item.Name(), "b.jpg");
  EXPECT_EQ(copies[2].item.Name(), "a.jpg");
}

TEST(ResultSort, ColumnsCompareByTheirKind) {
  const uint64_t t1 = Filetime(2015, 3, 7, 9, 5, 0), t2 = Filetime(2015, 12, 1, 0, 0, 0);
  // Sizes are 50, 700, 0 (a folder) and 9. The times run t2 after t1, after the 2014 time, after
  // 0.
  Fixture f(Findings({{"beta.doc", 50, false, t2},
                      {"Alpha.doc", 700, false, t1},
                      {"sub.doc", 0, true, 0},
                      {"gamma.DOC", 9, false, Filetime(2014, 1, 1, 0, 0, 0)}}));
  f.set.ListNode(f.Node("doc"));
  struct Case {
    Column column;
    std::vector<std::string> order;
  };
  // The first click on Size and Modified sorts descending, while the first click on Name sorts
  // ascending. Each later click on the same column flips the direction.
  const Case cases[] = {
      {Column::kSize, {"Alpha.doc", "beta.doc", "gamma.DOC", "sub.doc"}},   // first click: descending, folders last
      {Column::kSize, {"sub.doc", "gamma.DOC", "beta.doc", "Alpha.doc"}},   // then ascending, folders first
      {Column::kName, {"Alpha.doc", "beta.doc", "gamma.DOC", "sub.doc"}},   // ascending, letter case ignored
      {Column::kName, {"sub.doc", "gamma.DOC", "beta.doc", "Alpha.doc"}},
      {Column::kModified, {"beta.doc", "Alpha.doc", "gamma.DOC", "sub.doc"}},  // as times, not as texts
      {Column::kModified, {"sub.doc", "gamma.DOC", "Alpha.doc", "beta.doc"}},
  };
  for (const Case& c : cases) {
    f.set.SortBy(c.column);
    EXPECT_EQ(f.ListedNames(), c.order) << static_cast<int>(c.column);
  }
  // The order holds when the listing is refilled.
  f.set.ListNode(f.Node("doc"));
  EXPECT_EQ(f.ListedNames(), cases[5].order);
  // Path always sorts descending.
  f.set.SetPathSource([](const FindingView& x) { return std::string(x.item.Name().substr(0, 1)) + "/"; });
  f.set.SortBy(Column::kPath);
  EXPECT_FALSE(f.set.SortAscending());
  f.set.SortBy(Column::kPath);
  EXPECT_FALSE(f.set.SortAscending());
  EXPECT_EQ(f.ListedNames(), (std::vector<std::string>{"sub.doc", "gamma.DOC", "beta.doc", "Alpha.doc"}));
}

TEST(ResultFilter, NarrowsTheListAndTheHeaderActsOnShownRows) {
  const uint64_t jan = Filetime(2020, 1, 15, 0, 0, 0), jun = Filetime(2020, 6, 15, 0, 0, 0);
  // Sizes are 1000, 5000, 20000 and 800. The name filter matches regardless of letter case, and
  // the size bounds include 5000.
  auto results = Findings({{"Holiday1.jpg", 1000, false, jan},
                           {"holiday2.jpg", 5000, false, jun},
                           {"work.jpg", 20000, false, jun},
                           {"carved.jpg", 800, false, jan}});
  // A carved finding, which is the one that deletedOnly leaves out.
  results[3].item.sourceKind = kSourceSignature;
  Fixture f(results);
  f.set.ListNode(f.Node("jpg"));
  struct Case {
    FindingFilter filter;
    std::vector<std::string> names;
  };
  FindingFilter byName;
  byName.nameContains = "HOLIDAY";
  FindingFilter bySize;
  bySize.minSize = 900;
  bySize.maxSize = 5000;
  FindingFilter byDate;
  byDate.since = Filetime(2020, 6, 1, 0, 0, 0);
  FindingFilter deleted;
  deleted.deletedOnly = true;
  const Case cases[] = {
      {byName, {"Holiday1.jpg", "holiday2.jpg"}},
      {bySize, {"Holiday1.jpg", "holiday2.jpg"}},
      {byDate, {"holiday2.jpg", "work.jpg"}},
      {deleted, {"Holiday1.jpg", "holiday2.jpg", "work.jpg"}},
      {FindingFilter{}, {"Holiday1.jpg", "holiday2.jpg", "work.jpg", "carved.jpg"}},
  };
  for (const Case& c : cases) {
    f.set.SetFilter(c.filter);
    EXPECT_EQ(f.ListedNames(), c.names);
  }
  f.set.SetFilter(byName);
  // Checks only the two rows the filter shows. The jpg node, which has four rows, becomes partial.
  f.set.CheckListed(true);
  EXPECT_EQ(f.set.ListedState(), CheckState::kChecked);
  EXPECT_EQ(f.set.CheckedCount(), 2u);
  EXPECT_EQ(f.set.NodeState(f.Node("jpg")), CheckState::kPartial);
}

// Another language: the models say themselves that their texts changed (the
// tree's nodes, the list's header and its words), and nothing else.
TEST(ResultModels, TextsOfAnotherLanguageAreAnnouncedByTheModels) {
  Fixture f(Findings({{"a.jpg", 1}, {"b.zzz", 2}, {"folder", 0, true}}));
  TypeTreeModel tree(f.set);
  FileListModel list(f.set);
  // Fatal mode stops the test as soon as a model breaks the item-model contract.
  QAbstractItemModelTester treeTester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester listTester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  tree.Rebuild();
  f.set.ListNode(f.Node("*"));
  list.Relist();
  const QModelIndex other = tree.NodeIndex(f.Node("*"));
  ASSERT_TRUE(other.isValid());
  QSignalSpy treeTexts(&tree, &QAbstractItemModel::dataChanged);
  QSignalSpy treeLayout(&tree, &QAbstractItemModel::layoutChanged);
  QSignalSpy header(&list, &QAbstractItemModel::headerDataChanged);
  tree.SetMessages([](const char* key) {
    // "%d" takes the node's count, giving "Andere Dateien (2)".
    return QString::fromLatin1(key) == "OtherFilesNode" ? QStringLiteral("Andere Dateien (%d)") : QString();
  });
  list.SetMessages([](const char* key) { return QString::fromLatin1(key) == "Size" ? QStringLiteral("Größe") : QString(); });
  EXPECT_EQ(other.data().toString().toStdString(), "Andere Dateien (2)");  // b.zzz and the folder
  bool otherAnnounced = false;
  // Each dataChanged signal carries the top-left index, the bottom-right index and the roles. The
  // test looks for a signal whose range covers the Other node and whose roles include DisplayRole.
  for (const QList<QVariant>& change : treeTexts) {
    const QModelIndex first = change[0].value<QModelIndex>(), last = change[1].value<QModelIndex>();
    if (first.parent() == other.parent() && first.row() <= other.row() && other.row() <= last.row())
      otherAnnounced = otherAnnounced || change[2].value<QList<int>>().contains(Qt::DisplayRole);
  }
  EXPECT_TRUE(otherAnnounced);
  // New texts must not come as a layout change, and the header must be announced exactly once.
  EXPECT_EQ(treeLayout.count(), 0);
  ASSERT_EQ(header.count(), 1);
  EXPECT_EQ(list.headerData(static_cast<int>(Column::kSize), Qt::Horizontal).toString().toStdString(), "Größe");
}

TEST(ResultModels, TreeAndListAgreeWithTheSet) {
  Fixture f(Findings({{"a.jpg", 1}, {"b.jpg", 2}, {"c.mp3", 3}, {"folder", 0, true}}));
  TypeTreeModel tree(f.set);
  FileListModel list(f.set);
  QAbstractItemModelTester treeTester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester listTester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  tree.SetMessages([](const char* key) { return QString::fromLatin1(key) == "MSG0807" ? "Photo" : QString(); });
  tree.Rebuild();
  // Video and the other empty groups get no row.
  ASSERT_EQ(tree.rowCount(), 3);  // photo, audio, other
  const QModelIndex photo = tree.GroupIndex(TypeGroup::kPhoto);
  EXPECT_EQ(photo.data().toString(), "Photo (2)");
  const QModelIndex jpg = tree.index(0, 0, photo);
  EXPECT_EQ(jpg.data().toString(), "JPG/JPEG (2)");
  EXPECT_EQ(tree.parent(jpg), photo);

  // NodeAt maps a tree index back to its node in the set.
  f.set.ListNode(tree.NodeAt(jpg));
  list.Relist();
  ASSERT_EQ(list.rowCount(), 2);
  // The type column of "a.jpg" shows "jpg" in lower case, following the name. Modified time 0
  // shows the dashes.
  EXPECT_EQ(list.index(0, static_cast<int>(Column::kType)).data().toString(), "jpg");
  EXPECT_EQ(list.index(0, static_cast<int>(Column::kModified)).data().toString(), "    ----    ");

  // Checking the group in the tree checks the jpg rows that the list shows.
  ASSERT_TRUE(tree.setData(photo, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(list.index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  // Unchecking one listed row leaves one of the two checked, so both the node and the group read
  // partially checked.
  ASSERT_TRUE(list.setData(list.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(jpg.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
  EXPECT_EQ(photo.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
  EXPECT_EQ(f.set.CheckedCount(), 1u);
}

}  // namespace
}  // namespace nuvarin::ui
