/*
 * Turns a ScanReport into the one-line summary shown after a scan, and into a JSON object.
 * ScanReportLine joins with "; " only the parts that have something to report, and ends with a
 * period. FatCopiesText and ByteCountText supply its FAT-copy and size texts. PrintReportJson
 * writes every field, with null for a missing failed phase or missing FAT facts.
 */
#include "cli/report_text.h"

#include <cstdio>
#include <vector>

#include "platform/error_codes.h"

namespace nuvarin::cli {
namespace {

const char* EndWord(ScanEnd end) {
  switch (end) {
    case ScanEnd::kCompleted: return "completed";
    case ScanEnd::kCancelled: return "cancelled";
    // Any end other than completed or cancelled reads as "failed".
    default: return "failed";
  }
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* Ordinal(uint32_t copy) {
  static const char* const kOrdinals[] = {"first", "second", "third", "fourth"};
  // Copies are numbered from 0, and every index from 4 up reads "last".
  return copy < 4 ? kOrdinals[copy] : "last";
}

}  // namespace

std::string FatCopiesText(const FatCopyFacts& fat) {
  std::string text;
  if (fat.disagreeingClusters != 0) {
    // Two copies are named as the first and second; other counts read, e.g., "the 3 FAT copies".
    text = fat.copies == 2 ? std::string("the first and second FAT disagree in ")
                           : "the " + std::to_string(fat.copies) + " FAT copies disagree in ";
    text += Plural(fat.disagreeingClusters, "cluster", "clusters");
    std::vector<uint32_t> used;
    // Bit k of usedMask stands for copy k, with 0 as the first; only the low 32 bits are examined.
    for (uint32_t k = 0; k < 32; ++k)
      if (fat.usedMask & (1u << k)) used.push_back(k);
    // A single used copy gives "the second was used". Several are listed with "and" before the
    // last, e.g. bits 0 and 2 give "(the first and the third)".
    if (used.size() == 1) {
      text += std::string("; the ") + Ordinal(used[0]) + " was used";
    } else if (!used.empty()) {
      text += "; each chain was followed in the copy under which it holds (the";
      for (size_t i = 0; i < used.size(); ++i)
        text += std::string(i == 0 ? " " : i + 1 == used.size() ? " and the " : ", the ") + Ordinal(used[i]);
      text += ")";
    }
  }
  // Sectors of the first FAT that were read from another copy are reported as a separate part.
  if (fat.replacedSectors != 0) {
    if (!text.empty()) text += "; ";
    text += Plural(fat.replacedSectors, "sector", "sectors") + " of the first FAT could not be read" +
            (fat.copies == 2 ? ", the second was read there" : ", another copy was read there");
  }
  return text;
}

std::string ByteCountText(uint64_t bytes) {
  // Below 1024, the exact count is shown, e.g. "1 byte" or "500 bytes".
  if (bytes < 1024) return Plural(bytes, "byte", "bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Divides by 1024 until the value is below 1024 or the unit reaches EiB. For example, 1536 bytes
  // gives 1.5 in KiB.
  while (value >= 1024.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // One decimal is shown only below 10 and only when the tenths digit is not zero, and the value
  // is truncated, not rounded. So 1536 gives "1.5 KiB", a value of 2.99 KiB gives "2.9 KiB", and
  // 10.7 KiB gives "10 KiB".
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
  if (const std::string fat = FatCopiesText(report.FatCopies()); !fat.empty()) line += "; " + fat;
  // Only a failed fast scan is mentioned; in that case the whole area was searched instead.
  if (report.FailedPhase() == ScanPhase::kFastScan) {
    line += "; the file system could not be read (" + ErrorMessage(report.FailedPhaseCode()) +
            "), so the whole area was searched";
  }
  if (const size_t joined = report.JoinedFiles().size(); joined != 0) {
    line += "; " + Plural(joined, "file", "files") + " put together from two pieces across a gap (uncertain)";
  }
  // "every sector was read" is added only for completed scans whose report is Clean.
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
    // The error is written as its numeric code, not as a message.
    out << "{\"phase\": \"fast scan\", \"error\": " << report.FailedPhaseCode() << "}";
  } else {
    out << "null";
  }
  const FatCopyFacts& fat = report.FatCopies();
  out << ", \"fatCopies\": ";
  // Zero copies means no FAT facts, which is written as null.
  if (fat.copies == 0) {
    out << "null";
  } else {
    out << "{\"copies\": " << fat.copies << ", \"disagreeingClusters\": " << fat.disagreeingClusters
        << ", \"used\": [";
    bool firstUsed = true;
    for (uint32_t k = 0; k < 32; ++k) {
      if (!(fat.usedMask & (1u << k))) continue;
      // Used copies are numbered from 1 here, unlike the mask bits: bit 0 prints 1.
      out << (firstUsed ? "" : ", ") << k + 1;
      firstUsed = false;
    }
    out << "], \"replacedSectors\": " << fat.replacedSectors << "}";
  }
  out << ", \"joinedFiles\": [";
  first = true;
  for (const JoinedFile& f : report.JoinedFiles()) {
    out << (first ? "" : ", ") << "{\"offset\": " << f.offset << ", \"gapOffset\": " << f.gapOffset
        << ", \"gapLength\": " << f.gapLength << "}";
    first = false;
  }
  out << "]}";
}

}  // namespace nuvarin::cli
