// What an NTFS file's data is made of, as far as reading it back goes: its
// unnamed data stream (resident, plain or sparse, compressed, encrypted) and,
// for a file compressed by Windows' overlay compression (a WOF reparse point),
// the named stream that holds its compressed bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "ntfs/attribute.h"
#include "ntfs/data_location.h"
#include "ntfs/run_list.h"
#include "storage/byte_reader.h"

namespace nuvarin {

constexpr uint32_t kAttrReparsePoint = 0xC0;
constexpr uint32_t kAttrLoggedUtilityStream = 0x100;
constexpr uint16_t kAttrFlagCompressionMask = 0x00FF;
constexpr uint16_t kAttrFlagEncrypted = 0x4000;
constexpr uint16_t kAttrFlagSparse = 0x8000;
constexpr uint32_t kReparseTagWof = 0x80000017;
constexpr uint32_t kWofProviderFile = 2;

// Overlay compression formats, as the reparse point numbers them.
enum class WofAlgorithm : uint32_t { kXpress4K = 0, kLzx = 1, kXpress8K = 2, kXpress16K = 3 };

enum class NtfsDataForm : uint8_t {
  kResident,     // the value lives in the record
  kPlain,        // clusters as they are (holes of sparse files read as zeros)
  kCompressed,   // LZNT1 compression units
  kEncrypted,    // encrypted with its owner's key
  kWof,          // overlay compression: the bytes are in the "WofCompressedData" stream
  kUnsupported,  // a form this program cannot read back (an overlay kept in a WIM archive, ...)
};

struct NtfsStreamData {
  bool resident = false;
  std::vector<uint8_t> value;  // resident: the value
  std::vector<DataRun> runs;   // non-resident: the cluster map
  StreamHeader header;
};

struct NtfsFileData {
  NtfsDataForm form = NtfsDataForm::kPlain;
  NtfsStreamData data;       // the unnamed data stream
  int32_t incomplete = 0;    // kErrExtentsLost: the cluster map ends early
  // Overlay compression.
  WofAlgorithm wofAlgorithm = WofAlgorithm::kXpress4K;
  bool haveWofStream = false;
  NtfsStreamData wof;        // the "WofCompressedData" stream
  // Bytes of one compression unit (compressed form).
  uint64_t UnitClusters() const { return uint64_t{1} << data.header.compressionUnit; }
};

// Describes the data of a fixed-up record, walking its attributes under
// `rule`. With `volume`, a data stream split over extension records is
// collected through the attribute list; without it (the record search, which
// knows no MFT map) a record with an attribute list gives -100, as does a
// record without a data stream. 0 or an error.
int32_t DescribeFileData(const NtfsVolume* volume, ByteReader record, const WalkRule& rule, NtfsFileData& out);

// True when the named attribute's name is `ascii` (UTF-16 on disk).
bool AttributeNameIs(const AttributeView& attribute, const char* ascii);

}  // namespace nuvarin
