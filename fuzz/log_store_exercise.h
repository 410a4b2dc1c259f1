// The scan-log reading shared by the "_Relation", "_DirInfo" and scan-log fuzz
// targets: the three files are written to the scratch folder, opened as a scan
// log, read the way the result views read them, then extended by one folder,
// flushed and opened again, which must give back exactly what was loaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/found_item.h"

namespace nuvarin::fuzz {

// `log` is the log's bytes (FoundItem records back to back).
void ExerciseLogStore(std::string_view relation, const std::vector<uint8_t>& dirInfo,
                      const std::vector<uint8_t>& log);

// A small well-formed log for the targets that fuzz one companion: `count`
// records, folders and files in turns, every third one deleted, names with
// extensions of several groups.
std::vector<uint8_t> SampleLog(uint32_t count);
// Folder names of the sample log's folders.
std::vector<uint8_t> SampleDirInfo(uint32_t count);
// A relation that puts the sample log's records into a few folders.
std::string SampleRelation(uint32_t count);

}  // namespace nuvarin::fuzz
