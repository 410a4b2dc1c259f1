#include "ext4/journal_walk.h"

#include <algorithm>
#include <cstring>

#include "ext4/crc32c.h"
#include "ext4/journal_commit.h"
#include "ext4/journal_descriptor.h"
#include "ext4/journal_revoke.h"
#include "platform/error_codes.h"

namespace nuvarin::ext4 {

bool JournalLog::Open(const Volume& volume, const std::vector<Extent>& extents) {
  volume_ = &volume;
  extents_ = extents;
  std::sort(extents_.begin(), extents_.end(), [](const Extent& a, const Extent& b) { return a.logical < b.logical; });
  return !extents_.empty();
}

bool JournalLog::Map(uint64_t logical, uint64_t& block) const {
  auto it = std::upper_bound(extents_.begin(), extents_.end(), logical,
                             [](uint64_t l, const Extent& e) { return l < e.logical; });
  if (it == extents_.begin()) return false;
  --it;
  if (logical - it->logical >= it->length || it->uninitialized) return false;
  block = it->physical + (logical - it->logical);
  return true;
}

bool JournalLog::Read(uint64_t logical, uint64_t count, uint8_t* out) const {
  const uint32_t bs = volume_->BlockSize();
  while (count > 0) {
    uint64_t block;
    if (!Map(logical, block)) return false;
    // The run of this extent from `logical` on.
    auto it = std::upper_bound(extents_.begin(), extents_.end(), logical,
                               [](uint64_t l, const Extent& e) { return l < e.logical; });
    --it;
    const uint64_t run = std::min<uint64_t>(count, it->length - (logical - it->logical));
    if (!volume_->ReadBlocks(block, run, out)) return false;
    out += run * bs;
    logical += run;
    count -= run;
  }
  return true;
}

std::unordered_map<uint64_t, ReplayedCopy> JournalHistory::Replayed() const {
  std::unordered_map<uint64_t, int64_t> revokedUpTo;
  for (const JournalRevokeRecord& r : revokes) {
    if (r.order < 0) continue;
    auto [it, fresh] = revokedUpTo.emplace(r.target, r.order);
    if (!fresh) it->second = std::max(it->second, r.order);
  }
  std::unordered_map<uint64_t, ReplayedCopy> out;
  for (const JournalCopy& c : copies) {  // older first: newer copies replace them
    if (c.order < 0) continue;
    auto rv = revokedUpTo.find(c.target);
    if (rv != revokedUpTo.end() && c.order <= rv->second) continue;
    out[c.target] = ReplayedCopy{c.volumeBlock, c.escaped};
  }
  return out;
}

namespace {

struct HeaderBlock {
  uint32_t position = 0;
  uint32_t type = 0;
  uint32_t sequence = 0;
  uint32_t first = 0;  // descriptors: first tag in `tags`; revokes: first in `revoked`
  uint32_t count = 0;
  bool usable = true;  // its checksum (if any) matches
  JournalCommit commit;
};

}  // namespace

int32_t ReadJournalHistory(const Volume& volume, const JournalLog& log, const JournalLimits& limits,
                           JournalHistory& out, JournalProgress progress, void* context) {
  out = JournalHistory{};
  const uint32_t bs = volume.BlockSize();
  std::vector<uint8_t> block(bs);
  if (!log.Read(0, 1, block.data()) ||
      !DecodeJournalSuperblock(ByteReader(block.data(), bs), bs, out.superblock))
    return kErrInvalidParameter;
  const JournalSuperblock& j = out.superblock;
  const uint64_t first = j.first, end = std::min<uint64_t>(j.LogEnd(), first + limits.maxLogBlocks);
  const uint64_t logLength = end - first;

  // Pass 1: the log's own blocks, and a checksum of every block (its tag's
  // checksum differs only by a term that depends on the transaction).
  std::vector<HeaderBlock> headers;
  std::vector<JournalTag> tags;
  std::vector<uint64_t> revoked;
  std::vector<uint32_t> zeroCrc;
  const bool sums = j.HasBlockChecksums();
  if (sums) zeroCrc.assign(logLength, 0);
  constexpr uint64_t kChunk = 256;
  std::vector<uint8_t> chunk(kChunk * bs);
  const size_t maxTags = bs / 8;
  for (uint64_t at = first; at < end; at += kChunk) {
    const uint64_t n = std::min(kChunk, end - at);
    if (!log.Read(at, n, chunk.data())) {
      // Unmapped or outside the volume: block by block, the rest as zeros.
      for (uint64_t k = 0; k < n; ++k) {
        if (!log.Read(at + k, 1, chunk.data() + k * bs)) std::memset(chunk.data() + k * bs, 0, bs);
      }
    }
    for (uint64_t k = 0; k < n; ++k) {
      ByteReader b(chunk.data() + k * bs, bs);
      const uint32_t pos = static_cast<uint32_t>(at + k);
      if (sums) zeroCrc[pos - first] = Crc32c(0, b.data(), bs);
      JournalHeader h;
      if (!DecodeJournalHeader(b, h)) continue;
      HeaderBlock hb;
      hb.position = pos;
      hb.type = h.type;
      hb.sequence = h.sequence;
      if (h.type == kJournalDescriptor) {
        hb.usable = JournalBlockTailOk(b, j);
        std::vector<JournalTag> t = DecodeDescriptorTags(b, j, maxTags);
        hb.first = static_cast<uint32_t>(tags.size());
        hb.count = static_cast<uint32_t>(t.size());
        tags.insert(tags.end(), t.begin(), t.end());
      } else if (h.type == kJournalRevoke) {
        hb.usable = JournalBlockTailOk(b, j);
        std::vector<uint64_t> r = DecodeRevokeBlock(b, j);
        hb.first = static_cast<uint32_t>(revoked.size());
        hb.count = static_cast<uint32_t>(r.size());
        revoked.insert(revoked.end(), r.begin(), r.end());
      } else if (h.type == kJournalCommit) {
        hb.commit = DecodeCommitBlock(b, j);
        hb.usable = hb.commit.checksumOk;
      } else {
        continue;
      }
      headers.push_back(hb);
    }
    if (progress) {
      const int32_t answer = progress(context, static_cast<uint32_t>((at + n - first) * 100 / logLength));
      if (answer != 0) return answer;
    }
  }

  // Pass 2: transactions. From each descriptor or revoke block not yet part
  // of one, follow the log (data blocks after each descriptor, wrapping at
  // the end) while the blocks carry the same sequence number; a commit
  // block of that number completes the transaction.
  auto headerAt = [&](uint64_t pos) -> const HeaderBlock* {
    auto it = std::lower_bound(headers.begin(), headers.end(), pos,
                               [](const HeaderBlock& h, uint64_t p) { return h.position < p; });
    return it != headers.end() && it->position == pos ? &*it : nullptr;
  };
  auto advance = [&](uint64_t pos, uint64_t steps) { return first + (pos - first + steps) % logLength; };
  std::vector<bool> used(headers.size(), false);
  std::vector<uint8_t> zeros(bs, 0);
  struct Pending {
    JournalCopy copy;
    uint32_t checksum;
    uint32_t position;
    JournalTag tag;
  };
  std::vector<std::pair<int64_t, std::vector<JournalCopy>>> accepted;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (used[i] || (headers[i].type != kJournalDescriptor && headers[i].type != kJournalRevoke)) continue;
    const uint32_t seq = headers[i].sequence;
    const int64_t order = static_cast<int32_t>(seq - j.sequence);
    std::vector<Pending> pending;
    std::vector<uint64_t> pendingRevokes;
    std::vector<size_t> visited;
    uint64_t pos = headers[i].position;
    bool committed = false;
    uint64_t commitSeconds = 0;
    for (uint64_t steps = 0; steps < headers.size() + 1; ++steps) {
      const HeaderBlock* h = headerAt(pos);
      if (!h || h->sequence != seq || !h->usable) break;
      visited.push_back(static_cast<size_t>(h - headers.data()));
      if (h->type == kJournalCommit) {
        committed = true;
        commitSeconds = h->commit.seconds;
        break;
      }
      if (h->type == kJournalRevoke) {
        pendingRevokes.insert(pendingRevokes.end(), revoked.begin() + h->first, revoked.begin() + h->first + h->count);
        pos = advance(pos, 1);
        continue;
      }
      if (h->type != kJournalDescriptor || h->count >= logLength) break;
      bool clash = false;
      for (uint32_t t = 0; t < h->count; ++t) {
        const uint64_t dataPos = advance(pos, 1 + t);
        if (headerAt(dataPos)) clash = true;  // a data block of the log's own kind: not this transaction's
        Pending p;
        p.tag = tags[h->first + t];
        p.position = static_cast<uint32_t>(dataPos);
        p.copy.target = p.tag.block;
        p.copy.order = order;
        p.copy.escaped = (p.tag.flags & kTagEscape) != 0;
        pending.push_back(p);
      }
      if (clash) break;
      pos = advance(pos, 1 + h->count);
    }
    // A walk from any block it passed would end where this one ended: each
    // block of the log's own kind starts at most one walk.
    for (size_t v : visited) used[v] = true;
    if (!committed) {
      ++out.incomplete;
      continue;
    }
    ++out.transactions;
    out.commitSeconds[order] = commitSeconds;
    for (uint64_t r : pendingRevokes) out.revokes.push_back({r, order});
    std::vector<JournalCopy> copies;
    // The tag checksum of a copy: the sequence number, then the block. Over
    // the block it differs from the zero-start checksum by a term that only
    // the start value decides.
    const uint32_t seqSeed = sums ? Crc32cBe32(j.checksumSeed, seq) : 0;
    const uint32_t shift = sums ? Crc32c(seqSeed, zeros.data(), bs) : 0;
    for (Pending& p : pending) {
      if (p.copy.target >= volume.Super().blocksCount || !log.Map(p.position, p.copy.volumeBlock)) {
        ++out.badCopies;
        continue;
      }
      if (sums) {
        const uint32_t crc = zeroCrc[p.position - first] ^ shift;
        const bool ok = j.HasCsumV3() ? crc == p.tag.checksum : (crc & 0xFFFF) == (p.tag.checksum & 0xFFFF);
        if (!ok) {
          ++out.badCopies;
          continue;
        }
      }
      copies.push_back(p.copy);
    }
    if (out.copies.size() + copies.size() > limits.maxCopies) break;
    accepted.emplace_back(order, std::move(copies));
  }
  std::stable_sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, copies] : accepted) out.copies.insert(out.copies.end(), copies.begin(), copies.end());
  return kOk;
}

}  // namespace nuvarin::ext4
