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
#include "jobs/search_findings.h"
#include "storage/finding_condition.h"
#include "storage/found_item.h"

namespace nuvarin {

// How intact a finding is now, from the engine that made it: good,
// overwritten with its share, damaged, uncertain, or unknown for an engine
// that cannot tell. Reads the source: the search job calls it for every
// finding it hands out.
FindingState ConditionOf(const JobFinding& finding);

class SearchJob {
 public:
  SearchJob(IJobView& view, JobControl& control) : report_(view, control) {}
  // Appends the findings of every target in order (pattern: PatternForGroups),
  // each engine's list taken over as it is. A cancel reaches each remaining
  // target at its first report. A target without an engine (its scan failed)
  // ends the job early. kJobFinished in every case.
  int Run(const std::vector<JobTarget*>& targets, const std::string& pattern, SearchFindings& results);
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
