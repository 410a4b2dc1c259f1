// The rows of the disk list as `nuvarin disks` and `nuvarin info IMAGE` print
// them: volumes and unallocated gaps with the numbers scan and recover take.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "disks/partition_record.h"

namespace nuvarin::cli {

// "partition", "unallocated" or "disk".
const char* RecordKindName(RecordKind kind);
// "MBR", "GPT", or the prober's own name.
std::string TableTypeName(const std::string& tableType);
// A heading line and one line per record, each indented by two spaces; a
// record's message follows it unless it equals `sharedMessage`.
void PrintRecordRows(std::ostream& out, const std::vector<PartitionRecord>& records,
                     const std::string& sharedMessage = "");
// A JSON array of texts, and one of the records (no trailing newline).
void PrintStringsJson(std::ostream& out, const std::vector<std::string>& texts);
void PrintRecordsJson(std::ostream& out, const std::vector<PartitionRecord>& records);

}  // namespace nuvarin::cli
