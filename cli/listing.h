// Printing findings: the summary by group and type, the full list, JSON.
#pragma once
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "jobs/search_job.h"

namespace nuvarin::cli {

// "2024-05-01 12:30:00" (UTC) of a FILETIME; "-" for 0.
std::string FiletimeText(uint64_t filetime);
// JSON string literal (quotes included) of UTF-8 text; invalid bytes become U+FFFD.
std::string JsonString(const std::string& text);

// The folder of each area when a whole-disk image is scanned area by area;
// findings of a target in the map are listed below its folder.
using AreaFolders = std::map<const JobTarget*, std::string>;

// The finding's id as the listings show it and recover --only takes it:
// "KIND:ITEM" (source kind and item id, stable for the same scan log), and
// "AREA:KIND:ITEM" when a whole-disk image is listed area by area.
std::string FindingId(const FindingView& finding, const AreaFolders& areas = {});
// Folder path of a finding as listed ("DCIM/Camera/"), below its area's
// folder when there is one.
std::string FindingFolder(const FindingView& finding, const AreaFolders& areas = {});

void PrintSummary(std::ostream& out, const SearchFindings& findings);
void PrintList(std::ostream& out, const SearchFindings& findings, const AreaFolders& areas = {});
void PrintJson(std::ostream& out, const SearchFindings& findings, const AreaFolders& areas = {});

}  // namespace nuvarin::cli
