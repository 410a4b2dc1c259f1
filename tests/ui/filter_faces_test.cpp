// The window's filter bar and the command line's recover options are two
// faces of one rule set: on the same deep scans of a dated card (deleted
// files in folders, one live file) and of a copy of it formatted again (the
// old entries found by the directory search, deleted ones with their first
// letter lost, carved copies without names or dates) each filter lets the
// same findings through both ways.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/options.h"
#include "cli/recover_choice.h"
#include "jobs/scan_session.h"
#include "tests/support/test_support.h"
#include "ui/result_view.h"

namespace nuvarin::ui {
namespace {

using Key = std::tuple<const JobTarget*, uint32_t, uint32_t>;  // target, source kind, item id

class FilterFacesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("nuvarin-filter-faces");
    const std::string image = (*dir_ / "card.img").string();
    const test::CommandResult made =
        test::RunCommand(test::ShellQuote(test::FixtureScript("cli_make_dated_card.sh").string()) + " " +
                         test::ShellQuote(image) + " " + test::ShellQuote((*dir_ / "orig").string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string formatted = (*dir_ / "formatted.img").string();
    // ... and a picture in its free space that no entry names: only carving finds it.
    const std::string loose = (*dir_ / "loose.jpg").string();
    const test::CommandResult copied = test::RunCommand(
        "cp " + test::ShellQuote(image) + " " + test::ShellQuote(formatted) + " && mkfs.fat -F 32 -n AFTER " +
        test::ShellQuote(formatted) + " >/dev/null && convert -size 200x150 plasma:fractal -seed 3 -quality 80 " +
        test::ShellQuote(loose) + " && dd if=" + test::ShellQuote(loose) + " of=" + test::ShellQuote(formatted) +
        " bs=512 seek=61440 conv=notrunc status=none");
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    targets_ = new JobTarget[2];
    targets_[0].area.imagePath = image;
    targets_[1].area.imagePath = formatted;
    session_ = new ScanSearchSession;
    ASSERT_EQ(session_->Prepare({&targets_[0], &targets_[1]}, true), kJobFinished);
    NullJobView view;
    JobControl scan, search;
    ASSERT_EQ(session_->RunScan(view, scan), kJobFinished);
    ASSERT_EQ(session_->RunSearch(view, search,
                                  {FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                                   FileGroup::kArchive, FileGroup::kOthers}),
              kJobFinished);
  }
  static void TearDownTestSuite() {
    delete session_;
    delete[] targets_;
    delete dir_;
  }

  static std::set<Key> Keys(const std::vector<JobFinding>& findings) {
    std::set<Key> keys;
    for (const JobFinding& f : findings) keys.insert({f.target, +f.item.sourceKind, +f.item.itemId});
    return keys;
  }

  static test::TempDir* dir_;
  static JobTarget* targets_;
  static ScanSearchSession* session_;
};

test::TempDir* FilterFacesTest::dir_ = nullptr;
JobTarget* FilterFacesTest::targets_ = nullptr;
ScanSearchSession* FilterFacesTest::session_ = nullptr;

TEST_F(FilterFacesTest, WindowAndCommandLineLetTheSameFindingsThrough) {
  const SearchFindings& findings = session_->Findings();
  // Every kind of finding the filters tell apart is there.
  std::set<uint16_t> kinds;
  size_t undated = 0;
  for (const FindingView& f : findings) {
    kinds.insert(f.item.sourceKind);
    undated += f.item.modificationTime == 0 ? 1 : 0;
  }
  EXPECT_TRUE(kinds.count(kSourceFastFat) && kinds.count(kSourceFatDirectorySearch) && kinds.count(kSourceSignature))
      << findings.size() << " findings";
  EXPECT_GT(undated, 0u);

  // The window: its result page over all findings, the filter bar typed in.
  QWidget page;
  ResultSet results;
  ExtensionRegistry registry;
  registry.Start();
  results.Reset(&findings, registry);
  results.SetPathSource([](const FindingView& f) {
    std::string path;
    if (f.target && f.target->engine) f.target->engine->GetItemPath(&f.item, path);
    return path;
  });
  CResultView view(&page, results, nullptr);
  view.ShowResults();

  struct Face {
    const char* name = "";
    const char* minSize = "";
    const char* maxSize = "";
    const char* from = "";
    const char* to = "";
    bool deletedOnly = false;
  };
  struct Case {
    Face window;
    std::vector<std::string> commandLine;
    bool narrows;  // lets through some findings, not all
  } cases[] = {
      {{}, {}, false},
      {{"", "", "", "", "", true}, {"--deleted-only"}, true},
      {{"", "100K"}, {"--min-size", "100K"}, true},
      {{"", "", "5 k"}, {"--max-size=5k"}, true},
      {{"", "1000", "300 KiB"}, {"--min-size", "1000", "--max-size", "300KiB"}, true},
      {{"", "", "", "2021-01-01", "2023-01-10"}, {"--since", "2021-01-01", "--until", "2023-01-10"}, true},
      // Only an end: findings without a date are not "before" it.
      {{"", "", "", "", "2020-12-31"}, {"--until", "2020-12-31"}, true},
      {{"", "", "", "2024-03-03 03:03"}, {"--since", "2024-03-03 03:03"}, true},
      {{"EACH"}, {"--match", "*each*"}, true},
      {{".jpg", "", "", "", "", true}, {"--match", "*.jpg*", "--deleted-only"}, true},
      {{"", "1K", "", "2020-01-01", "", true}, {"--min-size", "1K", "--since", "2020-01-01", "--deleted-only"}, true},
      {{"no such name"}, {"--match", "*no such name*"}, false},
  };
  for (const Case& c : cases) {
    view.NameFilter()->setText(QString::fromUtf8(c.window.name));
    view.MinSizeFilter()->setText(QString::fromUtf8(c.window.minSize));
    view.MaxSizeFilter()->setText(QString::fromUtf8(c.window.maxSize));
    view.FromDateFilter()->setText(QString::fromUtf8(c.window.from));
    view.ToDateFilter()->setText(QString::fromUtf8(c.window.to));
    view.DeletedOnlyFilter()->setChecked(c.window.deletedOnly);
    std::vector<Row> all(findings.size());
    for (Row r = 0; r < all.size(); ++r) all[r] = r;
    results.ListRows(all);
    EXPECT_TRUE(view.ApplyFilter());
    std::vector<JobFinding> shown;
    for (Row r : results.Listed()) shown.push_back(results.At(r).Copy());

    std::vector<std::string> args = {"recover", "card.img"};
    args.insert(args.end(), c.commandLine.begin(), c.commandLine.end());
    const cli::Options options(args, cli::kChoiceValueOptions, cli::kChoiceFlags);
    ASSERT_TRUE(options.ok()) << options.error();
    FindingFilter filter;
    std::string error;
    ASSERT_TRUE(cli::ReadChoice(options, filter, error)) << error;
    std::vector<std::string> unknownIds;
    const std::vector<JobFinding> chosen = cli::Choose(findings, filter, {}, unknownIds);

    const std::string what = c.commandLine.empty() ? "no filter" : c.commandLine.front() + " ...";
    EXPECT_EQ(Keys(shown), Keys(chosen)) << what;
    if (c.narrows) {
      EXPECT_GT(chosen.size(), 0u) << what;
      EXPECT_LT(chosen.size(), findings.size()) << what;
    }
  }
}

// A value neither face can read is refused by the command line and marked in
// the window, which then lists as if the field were empty.
TEST_F(FilterFacesTest, UnreadableValuesAreRefusedOrMarked) {
  QWidget page;
  ResultSet results;
  ExtensionRegistry registry;
  registry.Start();
  results.Reset(&session_->Findings(), registry);
  CResultView view(&page, results, nullptr);
  view.ShowResults();
  const struct {
    QLineEdit* field;
    const char* text;
    const char* option;
  } cases[] = {
      {view.MinSizeFilter(), "1.5M", "--min-size"},
      {view.MaxSizeFilter(), "big", "--max-size"},
      {view.FromDateFilter(), "2023-02-30", "--since"},
      {view.ToDateFilter(), "soon", "--until"},
  };
  for (const auto& c : cases) {
    c.field->setText(QString::fromUtf8(c.text));
    EXPECT_FALSE(view.ApplyFilter()) << c.text;
    EXPECT_FALSE(c.field->styleSheet().isEmpty()) << c.text;
    c.field->clear();
    EXPECT_TRUE(view.ApplyFilter());
    EXPECT_TRUE(c.field->styleSheet().isEmpty()) << c.text;

    const cli::Options options({"recover", "card.img", c.option, c.text}, cli::kChoiceValueOptions,
                               cli::kChoiceFlags);
    FindingFilter filter;
    std::string error;
    EXPECT_FALSE(cli::ReadChoice(options, filter, error)) << c.text;
    EXPECT_NE(error.find(c.option), std::string::npos) << error;
  }
  // Ends the wrong way round: both fields are marked, nothing is listed.
  view.MinSizeFilter()->setText(QStringLiteral("2M"));
  view.MaxSizeFilter()->setText(QStringLiteral("1M"));
  EXPECT_FALSE(view.ApplyFilter());
  EXPECT_FALSE(view.MinSizeFilter()->styleSheet().isEmpty());
  EXPECT_FALSE(view.MaxSizeFilter()->styleSheet().isEmpty());
}

}  // namespace
}  // namespace nuvarin::ui
