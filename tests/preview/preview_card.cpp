/*
 * Builds the shared preview card once per test program: the samples are made, the fixture script
 * writes a FAT32 image into a temporary folder, the real scan job scans it, and the search job
 * collects its findings. Get caches either the card or the failure text, so every later call
 * returns the same pointer and reason. Finding and Original then look up findings and pre-deletion
 * bytes by name.
 */
#include "tests/preview/preview_card.h"

#include <gtest/gtest.h>

#include <mutex>

#include "jobs/scan_job.h"
#include "storage/file_type_groups.h"
#include "tests/preview/preview_samples.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {

namespace fs = std::filesystem;

PreviewCard* PreviewCard::Get(std::string* error) {
  static std::once_flag once;
  static PreviewCard* card = nullptr;
  static std::string failure;
  // Runs once per process; after a failure the card stays null, and later calls get the same text
  // without a retry.
  std::call_once(once, [] {
    fs::path samples = PreviewSamples(&failure);
    if (samples.empty()) return;
    // Static, so the image folder lasts until the program exits.
    static TempDir dir("nuvarin-preview-card");
    auto made = std::make_unique<PreviewCard>();
    made->image_ = (dir.path() / "card.img").string();
    auto result = RunCommand(ShellQuote(FixtureScript("preview_make_card.sh").string()) + " " +
                             ShellQuote(made->image_) + " " + ShellQuote(samples.string()));
    if (result.exitCode != 0) {
      failure = result.output;
      return;
    }
    made->target_.area.imagePath = made->image_;
    NullJobView quiet;
    JobControl scanControl, searchControl;
    std::vector<JobTarget*> targets{&made->target_};
    // Only the scan's result is checked; the search's result is not.
    if (ScanJob(quiet, scanControl).Run(targets, false) != kJobFinished) {
      failure = "the scan of the card failed";
      return;
    }
    SearchJob(quiet, searchControl).Run(targets, AllGroupsPattern(), made->findings_);
    // Released and never deleted, so the pointer stays valid for the whole process.
    card = made.release();
  });
  if (error) *error = failure;
  return card;
}

FoundItem PreviewCard::Finding(const std::string& name) const {
  for (const FindingView& f : findings_) {
    // Exact name match; with duplicate names the first finding wins.
    if (f.item.Name() == name) return f.item;
  }
  ADD_FAILURE() << name << " was not found on the card";
  return FoundItem{};
}

std::vector<uint8_t> PreviewCard::Original(const std::string& name) const {
  return ReadFile(fs::path(image_ + ".originals") / name);
}

}  // namespace nuvarin::test
