// Health of a disk as its own SMART data tells it, read through smartctl's
// JSON report (`smartctl --json -i -H -A DEVICE`, smartmontools). The figures
// that matter before a recovery: sectors the disk has already replaced
// (reallocated), sectors it could not read and waits to replace (pending),
// sectors it could not read at all (uncorrectable; media errors on NVMe),
// and how long it has run.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvarin {

struct DiskHealth {
  bool answered = false;  // SMART data came back for the device
  std::string why;        // when not: smartctl's own words, or that it is missing
  std::string model;
  std::string serial;
  std::string protocol;   // "ATA", "NVMe", "SCSI"
  std::optional<bool> passed;  // the disk's overall self-assessment
  std::optional<uint64_t> reallocated;
  std::optional<uint64_t> pending;
  std::optional<uint64_t> uncorrectable;
  std::optional<uint64_t> powerOnHours;

  // Any sign of failing media: image the disk first and scan the image.
  bool Failing() const;
};

// Reads smartctl's JSON output. Output that is not smartctl's JSON, or a
// report without SMART data (a device smartctl cannot open or does not know),
// gives answered = false with the reason.
DiskHealth ParseSmartctlJson(std::string_view json);

// Asks smartctl about `device` (within a few seconds) and reads its answer.
DiskHealth QueryDiskHealth(const std::filesystem::path& device);

// One line for people: "healthy (reallocated 0, pending 0, uncorrectable 0,
// 12,345 hours)" or "FAILING (...)".
std::string DiskHealthText(const DiskHealth& health);

}  // namespace nuvarin
