// The card of tests/fixtures/preview_make_card.sh: files of every kind the
// preview shows, deleted from a FAT32 image, scanned once per test program by
// the real scan and search jobs.
#pragma once
#include <string>
#include <vector>

#include "jobs/job_target.h"
#include "jobs/search_job.h"
#include "storage/found_item.h"

namespace nuvarin::test {

class PreviewCard {
 public:
  // The scanned card; null (with the reason in `error`) when it could not be
  // made or scanned.
  static PreviewCard* Get(std::string* error);

  // The finding of that name (an empty item and a test failure when missing).
  FoundItem Finding(const std::string& name) const;
  IFileRecoveryParse& Engine() const { return *target_.engine; }
  // The bytes the file had before it was deleted.
  std::vector<uint8_t> Original(const std::string& name) const;
  const SearchFindings& Findings() const { return findings_; }

 private:
  std::string image_;
  JobTarget target_;
  SearchFindings findings_;
};

}  // namespace nuvarin::test
