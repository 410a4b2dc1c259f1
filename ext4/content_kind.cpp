#include "ext4/content_kind.h"

#include "signature/carve_state.h"
#include "signature/catalogue.h"
#include "storage/sector_device.h"

namespace nuvarin::ext4 {
namespace {

constexpr uint32_t kSector = 512;

// The bytes as a source of their own, so that header tests which read on
// past the first sector read the file, not whatever follows on the volume.
bool AsDevice(const std::vector<uint8_t>& bytes, SectorDevice& device) {
  std::vector<uint8_t> padded(bytes);
  padded.resize((padded.size() + kSector - 1) / kSector * kSector + kSector, 0);
  return OpenMemoryImage(std::move(padded), kSector, device) == 0;
}

}  // namespace

uint32_t ContentAgrees(const std::vector<uint8_t>& bytes, std::string_view extension) {
  if (extension.empty() || bytes.empty()) return 1;
  SectorDevice device;
  if (!AsDevice(bytes, device)) return 1;
  std::vector<uint8_t> first(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), kSector));
  first.resize(kSector, 0);
  return MatchesExtension(first.data(), first.size(), extension, device, kSector, 0) != 0 ? 1 : 0;
}

std::string ExtensionOfContent(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return {};
  SectorDevice device;
  if (!AsDevice(bytes, device)) return {};
  std::vector<uint8_t> first(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), kSector));
  first.resize(kSector, 0);
  CarveState st;
  if (!st.SetSectorSize(kSector)) return {};
  st.device = &device;
  st.fileStart = 0;
  st.cursorSector = 0;
  st.tsFollow = false;
  // As strict as a sweep: a guess must not turn noise into a kind.
  st.probeOnly = false;
  st.extensionCheck = false;
  size_t row = 0;
  const uint32_t kind = RunHeaderTests(st, first.data(), first.size(), &row);
  if (kind == kNoKind || row >= CatalogueRows().size()) return {};
  return CatalogueRows()[row].extension;
}

}  // namespace nuvarin::ext4
