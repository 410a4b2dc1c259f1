#include "cli/report_text.h"

#include <cstdio>

#include "platform/error_codes.h"

namespace nuvarin::cli {
namespace {

const char* EndWord(ScanEnd end) {
  switch (end) {
    case ScanEnd::kCompleted: return "completed";
    case ScanEnd::kCancelled: return "cancelled";
    default: return "failed";
  }
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string ByteCountText(uint64_t bytes) {
  if (bytes < 1024) return Plural(bytes, "byte", "bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (value < 10.0 && static_cast<uint64_t>(value * 10) % 10 != 0) {
    std::snprintf(text, sizeof(text), "%.1f %s", static_cast<double>(static_cast<uint64_t>(value * 10)) / 10.0,
                  kUnits[unit]);
  } else {
    std::snprintf(text, sizeof(text), "%llu %s", static_cast<unsigned long long>(value), kUnits[unit]);
  }
  return text;
}

std::string ScanReportLine(ScanEnd end, const ScanReport& report) {
  std::string line = std::string("Scan ") + EndWord(end);
  if (report.UnreadableBytes() != 0) {
    line += "; " + Plural(report.UnreadableRangeCount(), "unreadable range", "unreadable ranges") + ", " +
            ByteCountText(report.UnreadableBytes());
  }
  if (report.MalformedRecords() != 0) {
    line += "; " + Plural(report.MalformedRecords(), "malformed file record", "malformed file records") + " skipped";
  }
  if (report.MalformedClusters() != 0) {
    line += "; " +
            Plural(report.MalformedClusters(), "malformed directory cluster", "malformed directory clusters") +
            " skipped";
  }
  if (report.FailedPhase() == ScanPhase::kFastScan) {
    line += "; the file system could not be read (" + ErrorMessage(report.FailedPhaseCode()) +
            "), so the whole area was searched";
  }
  if (end == ScanEnd::kCompleted && report.Clean()) line += "; every sector was read";
  return line + ".";
}

void PrintReportJson(std::ostream& out, ScanEnd end, const ScanReport& report) {
  out << "{\"status\": \"" << EndWord(end) << "\", \"unreadableBytes\": " << report.UnreadableBytes()
      << ", \"unreadableRanges\": [";
  bool first = true;
  for (const ByteRange& r : report.UnreadableRanges()) {
    out << (first ? "" : ", ") << "{\"offset\": " << r.offset << ", \"length\": " << r.length << "}";
    first = false;
  }
  out << "], \"malformedRecords\": " << report.MalformedRecords()
      << ", \"malformedClusters\": " << report.MalformedClusters() << ", \"failedPhase\": ";
  if (report.FailedPhase() == ScanPhase::kFastScan) {
    out << "{\"phase\": \"fast scan\", \"error\": " << report.FailedPhaseCode() << "}";
  } else {
    out << "null";
  }
  out << "}";
}

}  // namespace nuvarin::cli
