// Header tests and size rules of every family, as the catalogue table names
// them. Each test returns a kind number or kNoKind; each rule a byte length.
// Both work on the carving context of the running scan or check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "signature/carve_state.h"

namespace nuvarin::formats {

// video.cpp
uint32_t TestMpeg(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestMp4(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestRealMedia(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestAsf(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestSwf(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestAvi(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestFlv(CarveState& st, const uint8_t* p, size_t n);
uint32_t Test3gp(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestMkv(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestMxf(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestMov(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeMpegEndCode(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeMp4Producer(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeRealMediaIndex(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeAsf(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeSwf(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeRiff(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeMatroska(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeFlvTags(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// transport_stream.cpp
uint32_t TestTransportStream(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestM2ts(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeTransportStream(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// audio.cpp
uint32_t TestMp3(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestMidi(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestApe(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestWav(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestMp2(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestMmf(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeId3v1(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeApeTag(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeMidi(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// pictures.cpp
uint32_t TestGif(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestBmp(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestJpeg(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestPng(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestPsd(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestTiff(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestIco(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestWebp(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeGif(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizePng(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeBmp(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeIco(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// jpeg.cpp
uint64_t SizeJpeg(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// compound_document.cpp
uint32_t TestCompoundDocument(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeCompoundDocument(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// office_archive.cpp
uint32_t TestOfficeArchive(CarveState& st, const uint8_t* p, size_t n);

// archives.cpp
uint32_t TestGzip(CarveState& st, const uint8_t* p, size_t n);
uint32_t Test7z(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestRar(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestCab(CarveState& st, const uint8_t* p, size_t n);
uint64_t Size7zEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeRarEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeCab(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeGzip(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeRar5Blocks(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// zip.cpp
uint32_t TestZip(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeZipEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// iso_media.cpp: HEIC and AVIF pictures; the box walk of every ISO media file
uint32_t TestHeif(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeIsoBoxes(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// open_audio.cpp: FLAC, Ogg
uint32_t TestFlac(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeFlac(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint32_t TestOgg(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeOggPages(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// tiff_extent.cpp: the reach of a TIFF's directories, values and strips,
// where a TIFF ends.
uint64_t TiffStructureEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint64_t SizeTiff(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// text.cpp: plain text and the text formats
uint32_t TestText(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeText(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
// A sector of UTF-8 text with some variety in it (to its end, or followed by
// zeros only): what the coded data of a picture or stream never is.
bool SectorLooksLikeText(const uint8_t* p, size_t n);
enum class TextShape { kNone, kWhole, kEnding };  // text to the end; text, then zeros
TextShape SectorTextShape(const uint8_t* p, size_t n);

// pdf.cpp
uint32_t TestPdf(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizePdf(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

// misc.cpp: executables, backup images, databases, mail stores, fonts
uint32_t TestExecutable(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestGho(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestSqlite(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeSqlite(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);
uint32_t TestDbx(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestPst(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestFla(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestTrueType(CarveState& st, const uint8_t* p, size_t n);
uint32_t TestOpenType(CarveState& st, const uint8_t* p, size_t n);
uint64_t SizeTrueType(CarveState& st, const uint8_t* p, size_t n, uint64_t cap);

}  // namespace nuvarin::formats
