#include "jobs/search_job.h"

#include "jobs/callback_guard.h"

namespace nuvarin {

FindingState ConditionOf(const JobFinding& finding) {
  IFileRecoveryParse* engine = finding.target ? finding.target->engine.get() : nullptr;
  return ConditionOfFinding(engine, finding.item);
}

int32_t SearchJob::OnProgress(void* context, int32_t percent, int32_t /*errorCode*/) {
  auto* self = static_cast<SearchJob*>(context);
  JobProgress p;
  p.percent = percent;
  return self->report_.Progress(p);
}

int SearchJob::Run(const std::vector<JobTarget*>& targets, const std::string& pattern,
                   SearchFindings& results) {
  cancelled_ = false;
  reachedEnd_ = false;
  if (targets.empty()) return report_.Finish(kJobFinished);
  const size_t count = targets.size();
  for (size_t i = 0; i < count; ++i) {
    JobTarget* target = targets[i];
    if (!target->engine) {
      cancelled_ = report_.Control().Cancelled();
      return report_.Finish(kJobFinished);
    }
    report_.Stage(TargetStage(JobKind::kSearch, *target, i, count));
    // The callback points at this job only while it reads this log: a deep
    // scan searches its own log again when it lists a folder, long after
    // the job has ended.
    SearchCallbackGuard unhook(target->engine.get());
    target->engine->SetSearchCallback(&SearchJob::OnProgress, this);
    std::vector<FoundItem> found;
    int32_t rc = target->engine->SearchItems(pattern, found);
    if (auto* judge = dynamic_cast<IFindingCondition*>(target->engine.get())) {
      results.AppendJudged(target, std::move(found), [judge](const FoundItem& item) { return judge->ConditionOf(item); });
    } else {
      // No judge: unknown, or damaged when the content check failed.
      results.AppendJudged(target, std::move(found),
                           [](const FoundItem& item) { return ConditionOfFinding(nullptr, item); });
    }
    // A cancelled search hands back what it read so far; each later target
    // is still visited and stops at its first report.
    if (rc == kCancelCode) break;
  }
  cancelled_ = report_.Control().Cancelled();
  reachedEnd_ = true;
  return report_.Finish(kJobFinished);
}

}  // namespace nuvarin
