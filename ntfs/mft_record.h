// One MFT file record: the fixed 8 KiB read, the "FILE" test, the fixups and
// the header fields the engines use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ntfs/boot_sector.h"
#include "storage/byte_reader.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

// Every record read is this long whatever the record size.
constexpr size_t kMftReadBytes = 8192;

constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordDirectory = 0x0002;
constexpr uint32_t kRootFolderRecord = 5;
constexpr uint32_t kLastSystemRecord = 11;
// The folder of the volume's later metadata files ($ObjId, $Quota, $Reparse,
// $UsnJrnl, $RmMetadata, ...).
constexpr uint32_t kExtendRecord = 11;
// Records 12 to 15 are reserved: mkntfs marks them in use, and no user file
// lives there.
constexpr uint32_t kLastReservedRecord = 15;

// A reserved record whose name is plainly the volume's own (in the root or in
// $Extend, starting with "$") is metadata like the system files. Any other
// name there is kept: it may be a user's file after all.
inline bool IsReservedMetadataRecord(uint32_t recordNumber, uint32_t parentRecord, std::string_view name) {
  return recordNumber > kLastSystemRecord && recordNumber <= kLastReservedRecord &&
         (parentRecord == kRootFolderRecord || parentRecord == kExtendRecord) && name.starts_with('$');
}

// Header of an NTFS 3.1 file record.
struct MftRecordHeader {
  static constexpr size_t kSignature = 0x00;
  static constexpr size_t kSequenceNumber = 0x10;
  static constexpr size_t kFirstAttribute = 0x14;
  static constexpr size_t kFlags = 0x16;
  static constexpr size_t kBytesInUse = 0x18;
  static constexpr size_t kBytesAllocated = 0x1C;
  static constexpr size_t kBaseRecord = 0x20;
  static constexpr size_t kRecordNumber = 0x2C;
  static constexpr size_t kUpdateSequenceNumber = 0x30;
  static constexpr size_t kUpdateSequenceArray = 0x32;

  static bool IsRecord(ByteReader r) { return r.equals(kSignature, "FILE"); }
  static uint16_t FirstAttribute(ByteReader r) { return r.le16(kFirstAttribute); }
  static uint16_t Flags(ByteReader r) { return r.le16(kFlags); }
  static uint32_t BytesInUse(ByteReader r) { return r.le32(kBytesInUse); }
  static uint32_t BytesAllocated(ByteReader r) { return r.le32(kBytesAllocated); }
  static uint32_t RecordNumber(ByteReader r) { return r.le32(kRecordNumber); }
  static uint16_t UpdateSequenceNumber(ByteReader r) { return r.le16(kUpdateSequenceNumber); }
  static bool IsDirectory(ByteReader r) { return (Flags(r) & kRecordDirectory) != 0; }
  static bool InUse(ByteReader r) { return (Flags(r) & kRecordInUse) != 0; }
  // Bumped each time the record is freed: a reference carries the number it expects.
  static uint16_t SequenceNumber(ByteReader r) { return r.le16(kSequenceNumber); }
  // The sequence number of the base record as this extension record knows it.
  static uint16_t BaseSequence(ByteReader r) { return r.le16(kBaseRecord + 6); }
  // Non-zero in an extension record: the record number of the base record it belongs to.
  static uint64_t BaseRecord(ByteReader r) { return r.le64(kBaseRecord) & 0x0000FFFFFFFFFFFFull; }
};

// Reads 8 KiB from `lba` into `buffer` (kMftReadBytes long). Near the end of
// the device only the sectors that exist are read and the rest is zeroed, so a
// record in the last sectors is still readable. Unreadable sectors past the
// record read as zeros; 30 when the record's own sectors cannot be read, 87
// when the record lies past the end of the source. Unreadable sectors go to
// `report` when one is given.
int32_t ReadMftRecord(const SectorDevice& device, const NtfsGeometry& geometry, uint64_t lba, uint8_t* buffer,
                      ScanReport* report = nullptr);

// Puts the saved sector-end words back: for each sector i of the record, the
// u16 at bytesPerSector * (i + 1) - 2 takes the i-th word of the array at 0x32.
// The replaced words are not compared with the update sequence number. Words
// outside `size` are left alone.
void ApplyFixups(uint8_t* record, size_t size, const NtfsGeometry& geometry);

}  // namespace nuvarin
