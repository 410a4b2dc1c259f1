/*
 * Classifies a file record's data so it can be read back. One attribute walk keeps the first
 * unnamed $DATA and the first "WofCompressedData" stream, and notes any attribute list, any $EFS
 * stream and what a resident reparse point says. A WOF reparse point with the file provider and an
 * algorithm of at most 3 gives the overlay form, and any other WOF reparse data gives the
 * unsupported form; either way the function returns before the unnamed stream's runs are gathered.
 * Otherwise the unnamed stream is read as resident, gathered through the volume, or decoded from
 * this record alone, and its header flags then choose encrypted, compressed, plain or unsupported.
 */
#include "ntfs/file_data.h"

#include <cstring>

#include "platform/error_codes.h"

namespace nuvarin {

namespace {

constexpr uint8_t kMaxCompressionUnit = 8;  // 256 clusters; Windows writes 4 (16 clusters)

// The value is copied only when its offset and length lie inside the attribute's bytes; otherwise
// `value` stays empty while `resident` and `header` are still set.
void ReadResidentValue(const AttributeView& a, NtfsStreamData& out) {
  out.resident = true;
  out.header = ReadStreamHeader(a);
  const size_t offset = a.ValueOffset();
  const size_t length = a.ValueLength();
  if (a.bytes.has(offset, length)) out.value.assign(a.bytes.data() + offset, a.bytes.data() + offset + length);
}

// Takes runs only from this one attribute's run list, with no lookup in other records.
void ReadNonResident(const AttributeView& a, NtfsStreamData& out) {
  out.resident = false;
  out.header = ReadStreamHeader(a);
  DecodeRunList(a, out.runs);
}

}  // namespace

// Compares UTF-16 code units one at a time with the ASCII bytes, taking the name offset from the
// u16 at 0x0A. A name that does not fit in the attribute never matches; for example, "$EFS" needs
// a name length of 4 and 8 bytes at that offset.
bool AttributeNameIs(const AttributeView& a, const char* ascii) {
  const size_t length = std::strlen(ascii);
  if (a.NameLength() != length) return false;
  const size_t offset = a.bytes.le16(0x0A);
  if (!a.bytes.has(offset, length * 2)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (a.bytes.le16(offset + 2 * i) != static_cast<uint8_t>(ascii[i])) return false;
  }
  return true;
}

int32_t DescribeFileData(const NtfsVolume* volume, ByteReader record, const WalkRule& rule, NtfsFileData& out) {
  out = NtfsFileData{};
  AttributeWalk walk(record, rule);
  AttributeView a, data, wofStream;
  bool haveList = false, haveData = false, haveWofStream = false, efs = false, wofReparse = false,
       otherReparse = false;
  while (walk.Next(a)) {
    switch (a.type) {
      case kAttrAttributeList:
        haveList = true;
        break;
      case kAttrData:
        // Later unnamed $DATA attributes, and named streams other than the overlay stream, are
        // ignored.
        if (a.NameLength() == 0 && !haveData) {
          data = a;
          haveData = true;
        } else if (!haveWofStream && AttributeNameIs(a, "WofCompressedData")) {
          wofStream = a;
          haveWofStream = true;
        }
        break;
      case kAttrReparsePoint: {
        // A non-resident reparse point neither marks the overlay nor makes the file unsupported.
        if (a.NonResident()) break;
        ByteReader value;
        if (auto v = a.bytes.sub(a.ValueOffset(), a.ValueLength())) value = *v;
        // Reparse points with other tags are ignored and leave the form to the data stream.
        if (value.le32(0) != kReparseTagWof) break;
        // The reparse data: the overlay's version and provider, then the
        // file provider's version and algorithm.
        if (value.le32(0x0C) == kWofProviderFile && value.le32(0x14) <= 3) {
          wofReparse = true;
          out.wofAlgorithm = static_cast<WofAlgorithm>(value.le32(0x14));
        } else {
          otherReparse = true;
        }
        break;
      }
      case kAttrLoggedUtilityStream:
        if (AttributeNameIs(a, "$EFS")) efs = true;
        break;
      default:
        break;
    }
  }

  // If both flags are set, unsupported wins. `incomplete` and the unnamed stream's runs stay unset
  // on this path; only its header is kept.
  if (wofReparse || otherReparse) {
    out.form = otherReparse ? NtfsDataForm::kUnsupported : NtfsDataForm::kWof;
    if (haveData) out.data.header = ReadStreamHeader(data);
    if (haveWofStream) {
      out.haveWofStream = true;
      if (wofStream.NonResident()) {
        ReadNonResident(wofStream, out.wof);
      } else {
        ReadResidentValue(wofStream, out.wof);
      }
    }
    return kOk;
  }

  // With a volume, FindAttributeRunsInRecord gathers runs across extension records and reports
  // through `detail` whether the cluster map ends early.
  if (haveData && !data.NonResident()) {
    ReadResidentValue(data, out.data);
    out.form = NtfsDataForm::kResident;
  } else if (volume) {
    RunLookupDetail detail;
    int32_t rc = FindAttributeRunsInRecord(*volume, record, kAttrData, out.data.runs, &detail);
    if (rc != kOk) return rc;
    out.data.header = detail.header;
    out.incomplete = detail.incomplete;
  } else {
    // Without the volume's MFT map the runs beyond this record cannot be found.
    if (haveList || !haveData) return kErrNoAttribute;
    ReadNonResident(data, out.data);
  }

  const StreamHeader& h = out.data.header;
  // $EFS or the encrypted flag takes precedence over compression; a resident stream that is not
  // encrypted keeps kResident.
  if (efs || (h.flags & kAttrFlagEncrypted)) {
    out.form = NtfsDataForm::kEncrypted;
  } else if (!out.data.resident) {
    // Compression needs both a flag bit and a non-zero unit. For example, unit 4 means 1 << 4 = 16
    // clusters and stays compressed, while unit 9 exceeds 8 and becomes unsupported.
    const bool compressed = (h.flags & kAttrFlagCompressionMask) != 0 && h.compressionUnit != 0;
    out.form = compressed ? NtfsDataForm::kCompressed : NtfsDataForm::kPlain;
    if (compressed && h.compressionUnit > kMaxCompressionUnit) out.form = NtfsDataForm::kUnsupported;
  }
  return kOk;
}

}  // namespace nuvarin
