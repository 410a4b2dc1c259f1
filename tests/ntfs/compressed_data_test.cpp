// The LZNT1 decoder and the reading of compressed streams on hostile bytes:
// hand-made chunks with known output, chunks that lie about their sizes or
// refer back before their start, compression units that cannot end, maps that
// run out, and overlay-compressed streams whose chunk tables contradict
// themselves. Nothing may be read or written outside its buffer, and damage is
// reported as damage, never as a complete file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ntfs/lznt1.h"
#include "ntfs/ntfs_extraction.h"
#include "platform/error_codes.h"
#include "storage/sector_device.h"

namespace nuvarin {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Chunk(uint16_t flagsAndSize, const Bytes& body) {
  Bytes out = {static_cast<uint8_t>(flagsAndSize), static_cast<uint8_t>(flagsAndSize >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// A compressed chunk: header 0xB000 | (size - 1).
Bytes Compressed(const Bytes& body) { return Chunk(static_cast<uint16_t>(0xB000 | (body.size() - 1)), body); }
// A chunk stored as it is: header 0x3000 | (size - 1).
Bytes Stored(const Bytes& body) { return Chunk(static_cast<uint16_t>(0x3000 | (body.size() - 1)), body); }
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "abc" as literals, then a copy of 9 bytes from 3 back: "abcabcabcabc".
const Bytes kAbc = {0x08, 'a', 'b', 'c', 0x06, 0x20};
// 17 literals "a".."q", then a copy of 3 bytes from 17 back: past 16 bytes of
// output the token gives one more bit to the offset (11 length bits).
const Bytes kSeventeen = {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i', 'j',  'k',
                          'l',  'm', 'n', 'o', 'p', 0x02, 'q', 0x00, 0x80};

struct DecodeCase {
  const char* name;
  Bytes input;
  size_t unitBytes;
  Lznt1Status status;
  std::string prefix;  // expected output from the start (the rest must be zeros)
  size_t secondAt = 0;  // offset of a second expected text, if any
  std::string second;
};

class Lznt1DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Lznt1DecodeTest, OutputAndStatus) {
  const DecodeCase& c = GetParam();
  Bytes out(c.unitBytes + 16, 0xEE);
  Lznt1Result r = DecompressLznt1(c.input.data(), c.input.size(), out.data(), c.unitBytes);
  EXPECT_EQ(r.status, c.status);
  ASSERT_LE(r.produced, c.unitBytes);
  EXPECT_EQ(std::string(out.begin(), out.begin() + c.prefix.size()), c.prefix);
  if (!c.second.empty())
    EXPECT_EQ(std::string(out.begin() + c.secondAt, out.begin() + c.secondAt + c.second.size()), c.second);
  // Zeros everywhere else inside the unit, and nothing written past it.
  for (size_t i = c.prefix.size(); i < c.unitBytes; ++i) {
    if (!c.second.empty() && i >= c.secondAt && i < c.secondAt + c.second.size()) continue;
    ASSERT_EQ(out[i], 0) << "at " << i;
  }
  for (size_t i = c.unitBytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "written past the unit at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, Lznt1DecodeTest,
    testing::Values(
        DecodeCase{"StoredChunk", Stored(Text("plain bytes")), 65536, Lznt1Status::kOk, "plain bytes"},
        DecodeCase{"CopyOverlapsItsOutput", Compressed(kAbc), 65536, Lznt1Status::kOk, "abcabcabcabc"},
        DecodeCase{"OffsetWidensPastSixteenBytes", Compressed(kSeventeen), 4096, Lznt1Status::kOk,
                   "abcdefghijklmnopqabc"},
        // A short chunk is padded to 4 KiB: the next chunk starts at 4096.
        DecodeCase{"NextChunkStartsAtTheNextBoundary", Cat(Compressed(kAbc), Stored(Text("Z"))), 65536,
                   Lznt1Status::kOk, "abcabcabcabc", 4096, "Z"},
        DecodeCase{"ZeroHeaderEndsTheData", Cat(Cat(Stored(Text("x")), {0, 0}), Stored(Text("never"))), 65536,
                   Lznt1Status::kOk, "x"},
        // A full unit ends the data; what follows is slack.
        DecodeCase{"FullUnitIgnoresTheSlack", Cat(Stored(Text("only")), Stored(Text("slack"))), 4096,
                   Lznt1Status::kOk, "only"},
        DecodeCase{"CopyBeforeTheChunkStart", Compressed({0x01, 0x00, 0x00}), 4096,
                   Lznt1Status::kBackReferenceBefore, ""},
        DecodeCase{"CopyFromFurtherBackThanWritten", Compressed({0x08, 'a', 'b', 'c', 0x00, 0x30}), 4096,
                   Lznt1Status::kBackReferenceBefore, ""},
        // Length 4098 from position 3: the chunk would hold more than 4 KiB.
        DecodeCase{"ChunkLongerThanFourKiB", Compressed({0x08, 'a', 'b', 'c', 0xFF, 0x2F}), 65536,
                   Lznt1Status::kChunkTooLong, ""},
        DecodeCase{"ChunkClaimsMoreThanTheUnitHolds", Chunk(0xB0FF, {0x00, 'a'}), 65536,
                   Lznt1Status::kTruncatedChunk, ""},
        DecodeCase{"TokenCutOffByTheChunkEnd", Compressed({0x08, 'a', 'b', 'c', 0x06}), 65536,
                   Lznt1Status::kTruncatedChunk, ""},
        DecodeCase{"HeaderWithoutTheSignature", Chunk(0x0003, {'a', 'b', 'c', 'd'}), 65536,
                   Lznt1Status::kBadChunkHeader, ""},
        // The first chunk decodes; the damage in the second keeps it.
        DecodeCase{"DamageKeepsTheChunksBefore", Cat(Stored(Text("good")), Compressed({0x01, 0x00, 0x00})), 65536,
                   Lznt1Status::kBackReferenceBefore, "good"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Lznt1DecodeTest, NoInputGivesZeros) {
  Bytes out(4096, 0xEE);
  Lznt1Result r = DecompressLznt1(nullptr, 100, out.data(), out.size());
  EXPECT_EQ(r.status, Lznt1Status::kOk);
  EXPECT_EQ(r.produced, 0u);
  EXPECT_EQ(out, Bytes(4096, 0));
}

// --- Compressed streams read from a device ------------------------------------

constexpr uint32_t kSector = 512;
constexpr uint64_t kCluster = 4096;

class MemorySink final : public NtfsDataSink {
 public:
  explicit MemorySink(uint64_t target) : target_(target) {}
  uint64_t Target() const override { return target_; }
  int32_t Put(const uint8_t* data, size_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    EXPECT_LE(bytes.size(), target_);
    return kOk;
  }
  int32_t PutZeros(uint64_t length) override {
    EXPECT_LE(bytes.size() + length, target_);
    bytes.resize(bytes.size() + static_cast<size_t>(length), 0);
    return kOk;
  }
  Bytes bytes;

 private:
  uint64_t target_;
};

// A 64-cluster device; cluster n starts at byte n * 4096.
struct Volume {
  Bytes image = Bytes(64 * kCluster, 0);
  void Put(uint64_t cluster, const Bytes& data) {
    if (!data.empty()) std::memcpy(&image[cluster * kCluster], data.data(), data.size());
  }
  SectorDevice Device() {
    SectorDevice d;
    EXPECT_EQ(OpenMemoryImage(image, kSector, d), kOk);
    return d;
  }
};

DataRun Stretch(uint64_t count, int64_t delta) { return DataRun{count, delta, false}; }
DataRun Hole(uint64_t count) { return DataRun{count, 0, true}; }

NtfsFileData CompressedFile(std::vector<DataRun> runs, uint64_t size, uint8_t unit = 4) {
  NtfsFileData fd;
  fd.form = NtfsDataForm::kCompressed;
  fd.data.runs = std::move(runs);
  fd.data.header.found = true;
  fd.data.header.flags = 0x0001;
  fd.data.header.compressionUnit = unit;
  fd.data.header.dataSize = fd.data.header.initializedSize = size;
  return fd;
}

NtfsCopyResult Copy(Volume& v, const NtfsFileData& fd, MemorySink& sink) {
  SectorDevice device = v.Device();
  return CopyCompressedData(device, kSector, 0, kCluster, fd, sink);
}

TEST(CompressedStreamTest, UnitsStoredCompressedAndEmptyInOneFile) {
  Volume v;
  Bytes stored(16 * kCluster);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 7 + 3);
  v.Put(10, stored);               // unit 0: 16 clusters, stored as it is
  v.Put(30, Compressed(kAbc));     // unit 1: one cluster, then a hole
  const uint64_t size = 2 * 65536 + 65536 + 100;  // unit 2 empty, unit 3 partly
  NtfsFileData fd = CompressedFile({Stretch(16, 10), Stretch(1, 20), Hole(15), Hole(32)}, size);
  MemorySink sink(size);
  NtfsCopyResult r = Copy(v, fd, sink);
  EXPECT_EQ(r.code, kOk);
  ASSERT_EQ(sink.bytes.size(), size);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), sink.bytes.begin()));
  EXPECT_EQ(std::string(sink.bytes.begin() + 65536, sink.bytes.begin() + 65536 + 12), "abcabcabcabc");
  EXPECT_TRUE(std::all_of(sink.bytes.begin() + 65536 + 12, sink.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(CompressedStreamTest, BytesAfterTheValidLengthAreZeros) {
  Volume v;
  v.Put(5, Compressed(kAbc));
  NtfsFileData fd = CompressedFile({Stretch(1, 5), Hole(15)}, 12);
  fd.data.header.initializedSize = 5;
  MemorySink sink(12);
  EXPECT_EQ(Copy(v, fd, sink).code, kOk);
  EXPECT_EQ(sink.bytes, Cat(Text("abcab"), Bytes(7, 0)));
}

struct HostileCase {
  const char* name;
  std::vector<DataRun> runs;
  Bytes cluster5;  // what cluster 5 holds
  uint64_t size;
  uint8_t unit;
  int32_t code;
  uint64_t written;  // bytes handed over before the end
};

class CompressedStreamHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(CompressedStreamHostileTest, FailsWithTheReasonAndStaysBounded) {
  const HostileCase& c = GetParam();
  Volume v;
  v.Put(5, c.cluster5);
  NtfsFileData fd = CompressedFile(c.runs, c.size, c.unit);
  MemorySink sink(c.size);
  NtfsCopyResult r = Copy(v, fd, sink);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(sink.bytes.size(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CompressedStreamHostileTest,
    testing::Values(
        HostileCase{"BackReferenceBeforeTheStart", {Stretch(1, 5), Hole(15)}, Compressed({0x01, 0x00, 0x00}), 5000, 4,
                    kErrCompressedDataDamaged, 0},
        HostileCase{"ChunkClaimsMoreThanFourKiB", {Stretch(1, 5), Hole(15)}, Compressed({0x08, 'a', 'b', 'c', 0xFF, 0x2F}),
                    5000, 4, kErrCompressedDataDamaged, 0},
        HostileCase{"GoodChunkThenDamage", {Stretch(2, 5), Hole(14)},
                    Cat(Stored(Bytes(4096, 'g')), Compressed({0x01, 0x00, 0x00})), 10000, 4,
                    kErrCompressedDataDamaged, 4096},
        // A unit of 2^30 clusters is refused before anything is allocated.
        HostileCase{"UnitThatCannotEnd", {Stretch(1, 5), Hole(0xFFFFFFF)}, Compressed(kAbc), 1ull << 40, 30,
                    kErrUnsupportedCompression, 0},
        // The map claims clusters far past the device: a read error, not a crash.
        HostileCase{"ClustersPastTheDevice", {Stretch(3, 0x7FFFFFFF), Hole(13)}, {}, 65536, 4, kErrInvalidParameter, 0},
        // A negative cluster number ends the map there: the file is short.
        HostileCase{"NegativeClusterNumber", {Stretch(1, -9), Hole(15)}, {}, 65536, 4, kOk, 0},
        // The map ends after the first unit: the rest is not made up.
        HostileCase{"MapEndsBeforeTheSize", {Stretch(1, 5), Hole(15)}, Compressed(kAbc), 3 * 65536, 4, kOk, 65536}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// --- Overlay-compressed streams ------------------------------------------------

NtfsFileData WofFile(const Bytes& stream, uint64_t size) {
  NtfsFileData fd;
  fd.form = NtfsDataForm::kWof;
  fd.wofAlgorithm = WofAlgorithm::kXpress4K;
  fd.data.header.found = true;
  fd.data.header.dataSize = size;
  fd.haveWofStream = true;
  fd.wof.resident = true;
  fd.wof.value = stream;
  return fd;
}
Bytes Le32(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                 static_cast<uint8_t>(v >> 24)}; }

TEST(WofStreamTest, StoredChunksFollowTheirTable) {
  // Two 4 KiB chunks that did not compress, and a short third: stored as they are.
  Bytes a(4096, 'a'), b(4096, 'b'), c(100, 'c');
  Bytes stream = Cat(Cat(Le32(4096), Le32(8192)), Cat(Cat(a, b), c));
  Volume v;
  SectorDevice device = v.Device();
  MemorySink sink(8292);
  NtfsCopyResult r = CopyWofData(device, kSector, 0, kCluster, WofFile(stream, 8292), sink);
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(sink.bytes, Cat(Cat(a, b), c));
}

TEST(WofStreamTest, TablesAndChunksThatLie) {
  Volume v;
  SectorDevice device = v.Device();
  const Bytes a(4096, 'a');
  struct Case {
    const char* name;
    Bytes stream;
    uint64_t size;
    uint64_t written;
  } cases[] = {
      // Chunk ends that go backwards.
      {"DecreasingTable", Cat(Cat(Le32(4096), Le32(100)), Cat(a, a)), 8292, 4096},
      // A chunk table longer than the stream.
      {"TableLongerThanTheStream", Le32(4096), 1u << 20, 0},
      // A chunk that claims more stored bytes than it decodes to.
      {"StoredLargerThanTheChunk", Cat(Le32(5000), Bytes(5100, 'x')), 4200, 0},
      // Garbage where XPRESS data should be.
      {"UndecodableChunk", Cat(Le32(50), Bytes(150, 0xFF)), 4200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink(c.size);
    NtfsCopyResult r = CopyWofData(device, kSector, 0, kCluster, WofFile(c.stream, c.size), sink);
    EXPECT_EQ(r.code, kErrCompressedDataDamaged);
    EXPECT_EQ(sink.bytes.size(), c.written);
  }
}

}  // namespace
}  // namespace nuvarin
