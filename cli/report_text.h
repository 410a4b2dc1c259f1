// The scan report in the command line's words: one line after the scan, and
// the object --json carries beside the findings.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include "storage/scan_report.h"

namespace nuvarin::cli {

// How the scan ended, as the exit code says it.
enum class ScanEnd { kCompleted, kCancelled, kFailed };

// "1536 bytes", "24 KiB", "1.5 MiB": binary units, one decimal below ten.
std::string ByteCountText(uint64_t bytes);
// "Scan completed; 3 unreadable ranges, 24 KiB." and what else was skipped.
// What the copies of a FAT told the scan, or empty when they agree: "the first and
// second FAT disagree in 12 clusters; the second was used".
std::string FatCopiesText(const FatCopyFacts& fat);
std::string ScanReportLine(ScanEnd end, const ScanReport& report);
// {"status": ..., "unreadableBytes": ..., "unreadableRanges": [{"offset", "length"}], ...}
void PrintReportJson(std::ostream& out, ScanEnd end, const ScanReport& report);

}  // namespace nuvarin::cli
