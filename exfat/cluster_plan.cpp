#include "exfat/cluster_plan.h"

#include <algorithm>

namespace nuvarin {
namespace {

void AddCluster(ClusterPlan& plan, uint64_t cluster) {
  if (!plan.runs.empty() && uint64_t{plan.runs.back().first} + plan.runs.back().count == cluster) {
    ++plan.runs.back().count;
  } else {
    plan.runs.push_back({static_cast<uint32_t>(cluster), 1});
  }
  ++plan.clusters;
}

// Contiguous clusters from `first`, passing over those `bitmap` marks in use
// when `skipInUse`; the first cluster is always taken.
void Contiguous(ClusterPlan& plan, const ExfatGeometry& g, const ExfatBitmap* bitmap, uint32_t first,
                uint64_t needed, bool skipInUse) {
  uint64_t cluster = first;
  const uint64_t last = g.MaxCluster();
  if (!skipInUse || bitmap == nullptr || !bitmap->Loaded()) {
    const uint64_t fit = std::min<uint64_t>(needed, last - first + 1);
    plan.runs.push_back({first, static_cast<uint32_t>(fit)});
    plan.clusters = fit;
    plan.cut = fit < needed;
    return;
  }
  AddCluster(plan, cluster);
  while (plan.clusters < needed) {
    const uint64_t next = bitmap->NextFree(cluster + 1);
    if (next == 0 || next > last) {
      plan.cut = true;
      return;
    }
    // Runs of free clusters are taken whole.
    uint64_t end = next;
    while (end <= last && plan.clusters + (end - next) < needed && !bitmap->InUse(end)) ++end;
    for (uint64_t c = next; c < end; ++c) AddCluster(plan, c);
    cluster = end - 1;
  }
}

}  // namespace

ClusterPlan PlanObjectClusters(const ExfatGeometry& g, ExfatTable* table, const ExfatBitmap* bitmap,
                               uint32_t first, uint64_t bytes, bool noFatChain, bool deleted) {
  ClusterPlan plan;
  if (!g.valid || bytes == 0 || g.clusterBytes == 0 || !g.IsHeapCluster(first)) return plan;
  const uint64_t needed = (bytes + g.clusterBytes - 1) / g.clusterBytes;
  if (needed > g.clusterCount) {
    // More clusters than the volume has: what the heap holds from the first on.
    plan.guessed = !noFatChain;
    Contiguous(plan, g, nullptr, first, needed, false);
    return plan;
  }
  if (noFatChain) {
    Contiguous(plan, g, nullptr, first, needed, false);
    return plan;
  }
  if (table != nullptr && table->Attached()) {
    std::vector<ClusterRun> runs;
    bool complete = false;
    table->Chain(first, needed, runs, complete);
    uint64_t count = 0;
    for (const ClusterRun& r : runs) count += r.count;
    bool holds = complete && count == needed;
    if (holds && deleted && bitmap != nullptr && bitmap->Loaded()) {
      // A deleted object's clusters are free; one in use belongs to a live
      // file now, whose chain may run through here.
      for (const ClusterRun& r : runs) {
        if (bitmap->CountInUse(r.first, uint64_t{r.first} + r.count) != 0) {
          holds = false;
          break;
        }
      }
    }
    if (holds) {
      plan.runs = std::move(runs);
      plan.clusters = count;
      return plan;
    }
  }
  plan.guessed = true;
  Contiguous(plan, g, bitmap, first, needed, deleted);
  return plan;
}

ClusterPlan PlanChain(const ExfatGeometry& g, ExfatTable& table, uint32_t first, uint64_t maxClusters) {
  ClusterPlan plan;
  bool complete = false;
  table.Chain(first, maxClusters, plan.runs, complete);
  for (const ClusterRun& r : plan.runs) plan.clusters += r.count;
  plan.guessed = !complete;
  return plan;
}

}  // namespace nuvarin
