/*
 * Scans one target through ScanSession and prints what it found. With --json, stdout gets one
 * object holding the findings and the report, while the one-line report goes to stderr. Otherwise
 * stdout gets the report line and a summary, then the full list with --list. The exit code is the
 * scan's own.
 */
#include <iostream>

#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/report_text.h"
#include "cli/scan_session.h"

namespace nuvarin::cli {

int CmdScan(const std::vector<std::string>& args) {
  std::set<std::string> flags = kSessionFlags;
  flags.insert({"list", "json"});
  Options options(args, kSessionValueOptions, flags);
  if (!options.ok()) {
    std::cerr << "nuvarin scan: " << options.error() << "\n";
    return kExitUsage;
  }
  TerminalView view(/*quiet=*/false);
  ScanSession session(view);
  int code = session.Prepare(options);
  if (code != kExitDone) return code;
  code = session.Run();
  // Each exit code other than done or cancelled counts as a failed scan.
  const ScanEnd end = code == kExitDone        ? ScanEnd::kCompleted
                      : code == kExitCancelled ? ScanEnd::kCancelled
                                               : ScanEnd::kFailed;
  const ScanReport report = session.Report();
  if (options.has("json")) {
    std::cerr << ScanReportLine(end, report) << "\n";
    std::cout << "{\"findings\": ";
    PrintJson(std::cout, session.Findings(), session.Folders());
    std::cout << ", \"report\": ";
    PrintReportJson(std::cout, end, report);
    std::cout << "}\n";
  } else {
    std::cout << ScanReportLine(end, report) << "\n";
    PrintSummary(std::cout, session.Findings());
    if (options.has("list")) PrintList(std::cout, session.Findings(), session.Folders());
  }
  return code;
}

}  // namespace nuvarin::cli
