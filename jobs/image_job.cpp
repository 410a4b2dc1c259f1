#include "jobs/image_job.h"

#include "platform/error_codes.h"

namespace nuvarin {

int32_t ImageJob::OnProgress(void* context, int32_t percent, uint64_t sectorsDone, uint64_t sectorsTotal,
                             int32_t etaSeconds) {
  auto* self = static_cast<ImageJob*>(context);
  JobProgress p;
  p.percent = percent;
  p.etaSeconds = etaSeconds;
  p.sectorsDone = sectorsDone;
  p.sectorsTotal = sectorsTotal;
  return self->report_.Progress(p);
}

int ImageJob::Run(const ImageJobInput& input) {
  JobStage stage;
  stage.job = JobKind::kImage;
  stage.path = input.imagePath.string();
  report_.Stage(stage);
  uint32_t disk = input.diskNumber;
  uint64_t first = 0, count = 0;
  if (!input.sources.empty()) {
    const PartitionRecord& r = input.sources.front();
    disk = r.diskNumber < 0 ? UINT32_MAX : static_cast<uint32_t>(r.diskNumber);
    first = r.firstSector;
    count = r.sectorCount;
  }
  copier_ = ImageCopier{};
  copier_.callback = &ImageJob::OnProgress;
  copier_.skipBad = input.skipBad;
  result_ = input.diskDevice.empty()
                ? CreateImage(copier_, disk, first, count, input.imagePath, this)
                : CreateImageFromPath(copier_, input.diskDevice, first, count, input.imagePath, this);
  if (result_ == kOk) return report_.Finish(kJobFinished);
  return report_.Finish(result_ == kCancelCode ? kJobCancelled : kJobFailed);
}

}  // namespace nuvarin
