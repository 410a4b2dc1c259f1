/*
 * Turns a scan's findings into the three outputs of a scan: a per-group summary, a tab-separated
 * list and a JSON array. FindingFolder and FindingId give each finding the folder and id that
 * every output shares. When the AreaFolders map is not empty, they prefix the area folder or the
 * area's drive letter, so texts from area-by-area listings stay distinct. The recover choice
 * reuses the same two functions, so ids and folders match what was printed. FiletimeText and
 * JsonString render times and strings for both the list and the JSON.
 */
#include "cli/listing.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "cli/scan_session.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "storage/file_type_groups.h"
#include "storage/text_helpers.h"

namespace nuvarin::cli {

// A zero FILETIME means unknown and prints "-". The time goes through the platform's timespec
// conversion and gmtime_r, so the text is UTC; a second count that gmtime_r cannot break down also
// prints "-".
std::string FiletimeText(uint64_t filetime) {
  if (filetime == 0) return "-";
  struct timespec ts = platform::FiletimeToTimespec(filetime);
  struct tm tm {};
  time_t t = ts.tv_sec;
  if (!gmtime_r(&t, &tm)) return "-";
  char buf[80];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Example output: "2024-05-01
  // 12:30:00".
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string JsonString(const std::string& text) {
  // The round trip through UTF-16 turns invalid UTF-8 into U+FFFD before escaping, so the literal
  // holds valid UTF-8.
  std::string clean = platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
  std::string out = "\"";
  for (unsigned char c : clean) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string FindingFolder(const FindingView& f, const AreaFolders& areas) {
  std::string folder;
  // The engine is asked for the item's path only when a target and its engine exist. The call's
  // result code is ignored, and folder keeps whatever the call left in it.
  if (f.target && f.target->engine) (void)f.target->engine->GetItemPath(&f.item, folder);
  auto area = areas.find(f.target);
  // With area folder "P1" and item folder "DCIM/", the result is "P1/DCIM/".
  if (area != areas.end()) folder = area->second + "/" + folder;
  return folder;
}

std::string FindingId(const FindingView& f, const AreaFolders& areas) {
  std::string id = std::to_string(f.item.sourceKind) + ":" + std::to_string(f.item.itemId);
  // The drive-letter prefix is added only when listing area by area. For example, "3:17" of the
  // area with letter 2 becomes "2:3:17".
  if (!areas.empty() && f.target) id = std::to_string(f.target->area.driveLetter) + ":" + id;
  return id;
}

namespace {

std::string ItemFolder(const FindingView& f, const AreaFolders& areas = {}) { return FindingFolder(f, areas); }

std::string ExtensionOf(const FoundItem& item) {
  // Lower-casing puts "JPG" and "jpg" in the same tally. Names without an extension are tallied as
  // "(none)".
  std::string ext = platform::AsciiLower(NameExtension(item.Name()));
  return ext.empty() ? "(none)" : ext;
}

}  // namespace

void PrintSummary(std::ostream& out, const SearchFindings& findings) {
  struct Tally {
    uint64_t count = 0;
    uint64_t bytes = 0;
  };
  // Group name to extension to tally. The inner std::map prints each group's extensions in sorted
  // order.
  std::map<std::string, std::map<std::string, Tally>> byGroup;
  Tally all;
  for (const FindingView f : findings) {
    Tally& t = byGroup[GroupFolderName(GroupOfName(f.item.Name()))][ExtensionOf(f.item)];
    ++t.count;
    t.bytes += f.item.size;
    ++all.count;
    all.bytes += f.item.size;
  }
  out << "Found " << all.count << " file" << (all.count == 1 ? "" : "s") << " ("
      << SizeText(static_cast<int64_t>(all.bytes)) << ")\n";
  // Groups print in this fixed order, not map order, and a group without findings is skipped.
  for (const char* group : {"photo", "audio", "video", "document", "archive", "others"}) {
    auto it = byGroup.find(group);
    if (it == byGroup.end()) continue;
    Tally groupTotal;
    // A group's total is summed from its extension tallies rather than kept during the first pass.
    for (const auto& [ext, t] : it->second) {
      groupTotal.count += t.count;
      groupTotal.bytes += t.bytes;
    }
    out << "  " << group << ": " << groupTotal.count << " (" << SizeText(static_cast<int64_t>(groupTotal.bytes))
        << ")\n";
    for (const auto& [ext, t] : it->second) {
      out << "    " << ext << ": " << t.count << " (" << SizeText(static_cast<int64_t>(t.bytes)) << ")\n";
    }
  }
}

// One tab-separated line per finding: path, size in bytes, modification time, engine, content
// check, state and id.
void PrintList(std::ostream& out, const SearchFindings& findings, const AreaFolders& areas) {
  for (const FindingView f : findings) {
    out << ItemFolder(f, areas) << f.item.Name() << "\t" << f.item.size << "\t" << FiletimeText(f.item.modificationTime)
        << "\t" << SourceKindName(f.item.sourceKind) << "\t" << (f.item.contentCheck ? "ok" : "mismatch") << "\t"
        << FindingStateText(f.condition) << "\t" << FindingId(f, areas) << "\n";
  }
}

void PrintJson(std::ostream& out, const SearchFindings& findings, const AreaFolders& areas) {
  out << "[";
  bool first = true;
  for (const FindingView f : findings) {
    // A comma goes before every element but the first, so the array never ends in a comma.
    out << (first ? "\n" : ",\n");
    first = false;
    std::string folder = ItemFolder(f, areas);
    out << "  {\"path\": " << JsonString(folder + std::string(f.item.Name()))
        << ", \"folder\": " << JsonString(folder) << ", \"name\": " << JsonString(std::string(f.item.Name()))
        << ", \"size\": " << f.item.size << ", \"modified\": " << JsonString(FiletimeText(f.item.modificationTime))
        << ", \"created\": " << JsonString(FiletimeText(f.item.creationTime))
        << ", \"group\": " << JsonString(GroupFolderName(GroupOfName(f.item.Name())))
        << ", \"engine\": " << JsonString(SourceKindName(f.item.sourceKind))
        << ", \"contentCheck\": " << (f.item.contentCheck ? "true" : "false");
    const FindingState& state = f.condition;
    out << ", \"condition\": " << JsonString(FindingConditionName(state.condition));
    // overwrittenPercent appears only for overwritten findings.
    if (state.condition == FindingCondition::kOverwritten) out << ", \"overwrittenPercent\": " << state.overwrittenPercent;
    // A long name that stood before the entry but belongs to another one.
    const std::string_view possible = f.item.PossibleName();
    // The possible name is written only for the two FAT source kinds, and only when one exists.
    if (!possible.empty() && (f.item.sourceKind == kSourceFastFat || f.item.sourceKind == kSourceFatDirectorySearch))
      out << ", \"possibleName\": " << JsonString(std::string(possible));
    out << ", \"itemId\": " << f.item.itemId << ", \"id\": " << JsonString(FindingId(f, areas));
    // The area key appears only in area-by-area listings, mirroring the id prefix.
    if (!areas.empty() && f.target) out << ", \"area\": " << f.target->area.driveLetter;
    out << "}";
  }
  // If first is still true, nothing was written, and the output is "[]".
  out << (first ? "]\n" : "\n]\n");
}

}  // namespace nuvarin::cli
