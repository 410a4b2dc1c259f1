// The search job: every scanned target's log searched for the chosen file
// types, with progress and cancel.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "jobs/job_control.h"
#include "jobs/job_reporter.h"
#include "jobs/job_target.h"
#include "jobs/job_view.h"
#include "storage/finding_condition.h"
#include "storage/found_item.h"

namespace nuvarin {

// A finding together with the target whose engine made it.
struct JobFinding {
  FoundItem item;
  JobTarget* target = nullptr;
  // How intact it is, judged by the search job on its worker (so that a
  // view never reads the source to show it); unknown until then.
  FindingState condition;
};

// How intact a finding is now, from the engine that made it: good,
// overwritten with its share, damaged, uncertain, or unknown for an engine
// that cannot tell. Reads the source: the search job calls it for every
// finding it hands out.
FindingState ConditionOf(const JobFinding& finding);

class SearchJob {
 public:
  SearchJob(IJobView& view, JobControl& control) : report_(view, control) {}
  // Appends the findings of every target in order (pattern: PatternForGroups).
  // A cancel reaches each remaining target at its first report. A target
  // without an engine (its scan failed) ends the job early. kJobFinished in
  // every case.
  int Run(const std::vector<JobTarget*>& targets, const std::string& pattern, std::vector<JobFinding>& results);
  bool Cancelled() const { return cancelled_; }
  // False when the job ended early (no targets, or a target without an
  // engine): the windows then leave out the "search finished" message.
  bool ReachedEnd() const { return reachedEnd_; }

 private:
  static int32_t OnProgress(void* context, int32_t percent, int32_t errorCode);
  JobReporter report_;
  bool cancelled_ = false;
  bool reachedEnd_ = false;
};

}  // namespace nuvarin
