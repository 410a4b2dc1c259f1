/*
 * Reads a disk's SMART health from smartctl's JSON report. QueryDiskHealth runs smartctl,
 * ParseSmartctlJson turns its output into a DiskHealth, and Read fills the figures from whichever
 * ATA, NVMe or SCSI sections are present. Failing and DiskHealthText then judge and word the
 * result. Any report that yields no figures leaves answered false, with a reason in why.
 */
#include "disks/disk_health.h"

#include <nlohmann/json.hpp>

#include "platform/error_codes.h"
#include "platform/run_program.h"

namespace nuvarin {
namespace {

using Json = nlohmann::json;

// 20000 ms, which DiskHealthText words as "20 seconds" through integer division by 1000.
constexpr uint64_t kSmartctlTimeLimitMs = 20000;
// smartctl's exit status: the command line was refused, or the device could
// not be opened or identified.
constexpr int kSmartctlCannotAsk = 0x03;

const Json* Member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Only non-negative integers count: a negative value, a float, a string or a missing member all
// give nullopt, so odd output reads as unknown rather than as a figure.
std::optional<uint64_t> Count(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  const int64_t v = value->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

std::string Text(const Json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

// Raw value of ATA attribute `id` in smartctl's attribute table.
std::optional<uint64_t> AtaRaw(const Json& report, int id) {
  const Json* attributes = Member(report, "ata_smart_attributes");
  const Json* table = attributes ? Member(*attributes, "table") : nullptr;
  if (!table || !table->is_array()) return std::nullopt;
  for (const Json& row : *table) {
    auto rowId = Count(Member(row, "id"));
    // The first row with a matching id decides the result, even when its raw value is missing.
    if (!rowId || *rowId != static_cast<uint64_t>(id)) continue;
    const Json* raw = Member(row, "raw");
    return raw ? Count(Member(*raw, "value")) : std::nullopt;
  }
  return std::nullopt;
}

// The first error message smartctl gave, for a report without data.
std::string FirstMessage(const Json& report) {
  const Json* tool = Member(report, "smartctl");
  const Json* messages = tool ? Member(*tool, "messages") : nullptr;
  if (!messages || !messages->is_array()) return "";
  for (const Json& m : *messages) {
    // An error-severity message is preferred; otherwise the first message of any severity is used,
    // and no messages give an empty string that callers replace with their own wording.
    if (Text(Member(m, "severity")) == "error") return Text(Member(m, "string"));
  }
  return messages->empty() ? "" : Text(Member(messages->front(), "string"));
}

void Read(const Json& report, DiskHealth& h) {
  const Json* tool = Member(report, "smartctl");
  const auto exitStatus = tool ? Count(Member(*tool, "exit_status")) : std::nullopt;
  if (!tool) {
    h.why = "the report is not smartctl's";
    return;
  }
  // Only the low two bits stop the reading. Other status bits still have their report read: status
  // 4 gives 4 & 3 = 0, so the figures are filled.
  if (exitStatus && (*exitStatus & kSmartctlCannotAsk) != 0) {
    h.why = FirstMessage(report);
    if (h.why.empty()) h.why = "smartctl could not open or identify the device";
    return;
  }
  h.model = Text(Member(report, "model_name"));
  h.serial = Text(Member(report, "serial_number"));
  if (const Json* device = Member(report, "device")) h.protocol = Text(Member(*device, "protocol"));
  if (const Json* status = Member(report, "smart_status")) {
    const Json* passed = Member(*status, "passed");
    if (passed && passed->is_boolean()) h.passed = passed->get<bool>();
  }
  if (const Json* time = Member(report, "power_on_time")) h.powerOnHours = Count(Member(*time, "hours"));

  // A report counts as an answer once a self-assessment or any attribute section is present;
  // without one, answered stays false and why is set below.
  bool data = h.passed.has_value();
  if (Member(report, "ata_smart_attributes")) {
    data = true;
    // Ids 5, 197 and 198 fill reallocated, pending and uncorrectable; id 9 is only a fallback when
    // power_on_time gave no hours.
    h.reallocated = AtaRaw(report, 5);
    h.pending = AtaRaw(report, 197);
    h.uncorrectable = AtaRaw(report, 198);
    // Some drives (many SSDs) count unreadable sectors only as reported ones.
    if (!h.uncorrectable) h.uncorrectable = AtaRaw(report, 187);
    if (!h.powerOnHours) h.powerOnHours = AtaRaw(report, 9);
  }
  if (const Json* nvme = Member(report, "nvme_smart_health_information_log")) {
    data = true;
    // On NVMe, media errors replace any uncorrectable figure taken earlier. A non-zero critical
    // warning overrides a passed self-assessment to false.
    h.uncorrectable = Count(Member(*nvme, "media_errors"));
    if (!h.powerOnHours) h.powerOnHours = Count(Member(*nvme, "power_on_hours"));
    auto warning = Count(Member(*nvme, "critical_warning"));
    if (warning && *warning != 0) h.passed = false;
  }
  // A SCSI grown defect count takes the place of any reallocated figure taken earlier.
  if (auto grown = Count(Member(report, "scsi_grown_defect_list"))) {
    data = true;
    h.reallocated = grown;
  }
  if (!data) {
    h.why = FirstMessage(report);
    if (h.why.empty()) h.why = "the device reports no SMART data";
    return;
  }
  h.answered = true;
}

std::string Figure(const char* name, const std::optional<uint64_t>& value) {
  return std::string(name) + " " + (value ? std::to_string(*value) : "?");
}

}  // namespace

// Unknown counters never make a disk failing; only a failed self-assessment or a known count above
// zero does.
bool DiskHealth::Failing() const {
  if (passed.has_value() && !*passed) return true;
  for (const auto& v : {reallocated, pending, uncorrectable}) {
    if (v && *v > 0) return true;
  }
  return false;
}

DiskHealth ParseSmartctlJson(std::string_view json) {
  DiskHealth h;
  try {
    // With exceptions turned off, bad JSON comes back as a discarded value and is caught by the
    // check below.
    Json report = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (report.is_discarded() || !report.is_object()) {
      h.why = "smartctl's output is not a JSON report";
      return h;
    }
    Read(report, h);
  } catch (const std::exception&) {
    // Fields that Read filled before a throw are dropped, so a half-read report never reaches the
    // caller.
    h = DiskHealth{};
    h.why = "smartctl's report could not be read";
  }
  return h;
}

DiskHealth QueryDiskHealth(const std::filesystem::path& device) {
  platform::ProgramResult r =
      platform::RunProgram({"smartctl", "--json", "-i", "-H", "-A", device.string()}, kSmartctlTimeLimitMs);
  DiskHealth h;
  // Start failures and timeouts are settled before parsing, so their reasons come from here and
  // never from the output.
  if (r.startError == kErrFileNotFound) {
    h.why = "smartctl is not installed (package smartmontools)";
  } else if (r.startError != 0) {
    h.why = "smartctl could not be started";
  } else if (r.timedOut) {
    h.why = "smartctl did not answer within " + std::to_string(kSmartctlTimeLimitMs / 1000) + " seconds";
  } else {
    h = ParseSmartctlJson(r.output);
  }
  return h;
}

std::string DiskHealthText(const DiskHealth& h) {
  if (!h.answered) return "unknown (" + h.why + ")";
  std::string text = h.Failing() ? "FAILING" : "healthy";
  // An unknown figure prints as "?", for example "FAILING (reallocated 0, pending ?, uncorrectable
  // 3, 812 hours on)".
  text += " (" + Figure("reallocated", h.reallocated) + ", " + Figure("pending", h.pending) + ", " +
          Figure("uncorrectable", h.uncorrectable);
  if (h.powerOnHours) text += ", " + std::to_string(*h.powerOnHours) + " hours on";
  if (h.passed.has_value() && !*h.passed) text += ", the disk's own self-assessment failed";
  return text + ")";
}

}  // namespace nuvarin
