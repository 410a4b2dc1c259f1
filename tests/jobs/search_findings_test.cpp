// The search results as one list over the engines' own vectors: which target
// each finding came from, at the seams between targets, in index and in
// iteration order, and the conditions kept beside the records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/jobs/job_test_support.h"
#include "jobs/search_job.h"

namespace nuvarin {
namespace {

using test::FakeEngine;
using test::MakeFile;

std::vector<FoundItem> Files(const std::string& prefix, int count) {
  std::vector<FoundItem> out;
  for (int i = 0; i < count; ++i) out.push_back(MakeFile(prefix + std::to_string(i) + ".jpg", i + 1));
  return out;
}

TEST(SearchFindings, EachFindingKeepsItsTargetAcrossTheSeams) {
  JobTarget a, b, c, d;
  SearchFindings list;
  list.Append(&a, Files("a", 3));
  list.Append(&b, {});  // a target that found nothing leaves no stretch
  list.Append(&c, Files("c", 1));
  list.Add(MakeFile("d0.jpg", 1), &d);
  list.Add(MakeFile("d1.jpg", 2), &d);  // joins d's stretch
  list.Append(&a, Files("e", 2));       // a's second piece comes after d's

  struct Want {
    const char* name;
    JobTarget* target;
  };
  const std::vector<Want> want = {{"a0.jpg", &a}, {"a1.jpg", &a}, {"a2.jpg", &a}, {"c0.jpg", &c},
                                  {"d0.jpg", &d}, {"d1.jpg", &d}, {"e0.jpg", &a}, {"e1.jpg", &a}};
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list.Stretches().size(), 4u);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list.Item(i).Name(), want[i].name) << i;
    EXPECT_EQ(list.Target(i), want[i].target) << i;
    EXPECT_EQ(list[i].item.Name(), want[i].name) << i;
    EXPECT_EQ(list.Copy(i).target, want[i].target) << i;
  }
  size_t seen = 0;
  for (const FindingView& f : list) {
    ASSERT_LT(seen, want.size());
    EXPECT_EQ(f.item.Name(), want[seen].name) << seen;
    EXPECT_EQ(f.target, want[seen].target) << seen;
    ++seen;
  }
  EXPECT_EQ(seen, want.size());

  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.begin() == list.end());
}

TEST(SearchFindings, TheEnginesVectorIsTakenOverNotCopied) {
  JobTarget t;
  std::vector<FoundItem> found = Files("x", 1000);
  const FoundItem* before = found.data();
  SearchFindings list;
  list.Append(&t, std::move(found));
  EXPECT_EQ(&list.Item(0), before);
  EXPECT_EQ(&list[999].item, before + 999);
}

TEST(SearchFindings, ConditionsSurviveTheirCompactForm) {
  const std::vector<FindingState> states = {{FindingCondition::kUnknown, 0},     {FindingCondition::kGood, 0},
                                            {FindingCondition::kOverwritten, 1}, {FindingCondition::kOverwritten, 42},
                                            {FindingCondition::kOverwritten, 100}, {FindingCondition::kDamaged, 0},
                                            {FindingCondition::kUncertain, 0}};
  JobTarget t;
  SearchFindings list;
  list.Append(&t, Files("s", static_cast<int>(states.size())), states);
  list.Add(MakeFile("late.jpg", 99), &t, {FindingCondition::kOverwritten, 7});
  ASSERT_EQ(list.size(), states.size() + 1);
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(FindingStateText(list.Condition(i)), FindingStateText(states[i])) << i;
    EXPECT_EQ(FindingStateText(list[i].condition), FindingStateText(states[i])) << i;
  }
  EXPECT_EQ(FindingStateText(list.Condition(states.size())), "overwritten 7%");
}

// Two targets searched in one job: the findings of each are listed under it,
// in the order of the targets.
TEST(SearchFindings, TheSearchJobListsEveryTargetsFindingsUnderIt) {
  JobTarget first, second;
  auto one = std::make_unique<FakeEngine>();
  one->searchResults = Files("one", 2);
  auto two = std::make_unique<FakeEngine>();
  two->searchResults = Files("two", 3);
  first.engine = std::move(one);
  second.engine = std::move(two);
  NullJobView quiet;
  JobControl control;
  SearchFindings found;
  EXPECT_EQ(SearchJob(quiet, control).Run({&first, &second}, ".jpg", found), kJobFinished);
  ASSERT_EQ(found.size(), 5u);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found.Target(i), i < 2 ? &first : &second) << i;
    EXPECT_EQ(found.Item(i).Name().substr(0, 3), i < 2 ? "one" : "two") << i;
    // The fake engine judges nothing: unknown for files whose content check passed.
    EXPECT_EQ(found.Condition(i).condition, FindingCondition::kUnknown) << i;
  }
}

}  // namespace
}  // namespace nuvarin
