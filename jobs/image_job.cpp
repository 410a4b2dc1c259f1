/*
 * Runs one image copy and turns the copier's callbacks into JobProgress reports through the
 * JobReporter. Run announces the stage, then takes the area from the first source record, or
 * leaves first and count at 0 for a whole disk. With a map path it sets up the RescueCopier and
 * calls RescueImage; otherwise it calls CreateImage by disk number or CreateImageFromPath by
 * device. The outcome is kept in result_, and a kCancelCode result is reported as cancelled, any
 * other error as failed.
 */
#include "jobs/image_job.h"

#include "disks/area_resolver.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"

namespace nuvarin {

int32_t ImageJob::OnProgress(void* context, int32_t percent, uint64_t sectorsDone, uint64_t sectorsTotal,
                             int32_t etaSeconds) {
  // context is the pointer Run hands over: the job itself.
  auto* self = static_cast<ImageJob*>(context);
  JobProgress p;
  p.percent = percent;
  p.etaSeconds = etaSeconds;
  p.sectorsDone = sectorsDone;
  p.sectorsTotal = sectorsTotal;
  return self->report_.Progress(p);
}

int32_t ImageJob::OnRescueProgress(void* context, const RescueProgress& r) {
  auto* self = static_cast<ImageJob*>(context);
  // A sector size of 0 falls back to 512, so the divisions below never divide by zero. For
  // example, 1 MiB rescued plus bad gives 2048 sectors done.
  const uint32_t sector = self->rescue_.sectorSize ? self->rescue_.sectorSize : 512;
  JobProgress p;
  p.percent = r.percent;
  p.etaSeconds = r.etaSeconds;
  p.sectorsDone = (r.rescuedBytes + r.badBytes) / sector;
  p.sectorsTotal = r.areaBytes / sector;
  switch (r.phase) {
    case RescuePhase::kCopying: p.imagePhase = ImagePhase::kCopying; break;
    case RescuePhase::kTrimming: p.imagePhase = ImagePhase::kTrimming; break;
    case RescuePhase::kScraping: p.imagePhase = ImagePhase::kScraping; break;
    case RescuePhase::kRetrying: p.imagePhase = ImagePhase::kRetrying; break;
    // Any other rescue phase is shown as finished.
    default: p.imagePhase = ImagePhase::kFinished; break;
  }
  p.imagePass = r.pass;
  p.bytesRescued = r.rescuedBytes;
  p.bytesBad = r.badBytes;
  p.readErrors = r.readErrors;
  p.bytesPerSecond = r.bytesPerSecond;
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
  if (!input.mapPath.empty()) {
    std::filesystem::path device = input.diskDevice;
    result_ = kOk;
    // Only when no device was given is the device looked up from the disk number, and only then
    // are the paths checked against the area.
    if (device.empty()) {
      // Neither the image nor the map may be written onto the area copied.
      ScanTarget area;
      area.diskIndex = disk;
      area.startSector = first;
      area.sectorCount = count;
      result_ = platform::DiskDevicePath(disk, device);
      if (result_ == kOk &&
          (DestinationOnScannedArea(area, input.imagePath) || DestinationOnScannedArea(area, input.mapPath)))
        result_ = kErrInvalidParameter;
    }
    rescue_ = RescueCopier{};
    rescue_.options = input.rescue;
    // skipBad also forces the map copy into one pass.
    rescue_.options.onePass = rescue_.options.onePass || input.skipBad;
    rescue_.callback = &ImageJob::OnRescueProgress;
    rescue_.context = this;
    // A failed lookup or an overlap skips the copy and leaves its error in result_, so the job
    // ends as failed.
    if (result_ == kOk) result_ = RescueImage(rescue_, device, first, count, input.imagePath, input.mapPath);
    if (result_ == kOk) return report_.Finish(kJobFinished);
    return report_.Finish(result_ == kCancelCode ? kJobCancelled : kJobFailed);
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
