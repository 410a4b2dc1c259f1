// Shared by the job tests: an engine that plays its part on demand (recovery,
// search reports, previews through the real preview writer), and a view that
// records every event and checks that the job's lock is free whenever the
// view is called.
#pragma once
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_control.h"
#include "jobs/job_view.h"
#include "storage/preview_output.h"
#include "storage/recovery_engine.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {

// When no size is given, the size is the name's length, which is exactly what
// FakeEngine::RecoverItem writes as the file's content.
inline FoundItem MakeFile(const std::string& name, uint32_t id, uint64_t size = 0) {
  FoundItem item{};
  item.itemId = id;
  item.SetName(name);
  item.size = size ? size : name.size();
  item.contentCheck = 1;
  return item;
}

// Recovery writes each file's name as its content; items listed in `failWith`
// fail with that code after reporting. A search reports `searchReports` times
// (waiting `reportDelay` before each) and hands back `searchResults`. A
// preview writes `previewBytes` through the preview writer in 64 KiB pieces.
class FakeEngine : public IFileRecoveryParse {
 public:
  std::map<uint32_t, int32_t> failWith;
  std::string folderPath;  // what GetItemPath reports
  int searchReports = 0;
  std::chrono::microseconds reportDelay{0};
  std::vector<FoundItem> searchResults;
  std::vector<uint8_t> previewBytes;
  // Set at the very start of each PreviewItem call, so a test can measure the time from stopping
  // the players to the extraction.
  std::chrono::steady_clock::time_point previewStarted;
  int previewCalls = 0;

  int32_t OpenImage(const std::filesystem::path&, uint16_t) override { return 0; }
  int32_t OpenDisk(uint32_t, uint64_t, uint64_t, uint16_t) override { return 0; }
  // Keeps only the per-file callback, its context and its weight, and drops the general progress
  // callback. RecoverItem calls the stored callback without checking it, so this must run before
  // any recovery.
  int32_t SetProgressCallback(ProgressCallback, FileCallback file, void* ctx, int32_t weight) override {
    file_ = file;
    ctx_ = ctx;
    weight_ = weight;
    return 0;
  }
  int32_t OpenLog(const char*) override { return 0; }
  int32_t ReadFolder(const FoundItem*, uint32_t, std::vector<FoundItem>&) override { return 0; }
  // Sets the count to 0 and returns that same 0.
  int32_t CountFolderFiles(const FoundItem*, uint32_t, uint32_t& c) override { return c = 0; }
  uint64_t GetItemCount() override { return 0; }
  int32_t GetItemPath(const FoundItem*, std::string& path) override {
    path = folderPath;
    return 0;
  }
  // A listed item reports 100 with its code, then returns the callback's answer if that is
  // nonzero, else the code. Any other item gets its parent folders created and its name written,
  // then reports 50 and 100. A nonzero answer at 50 is returned at once and skips the 100 report.
  int32_t RecoverItem(const FoundItem* item, const std::filesystem::path& dest, uint32_t) override {
    auto it = failWith.find(+item->itemId);
    if (it != failWith.end()) {
      int32_t answer = file_(ctx_, 100, weight_, it->second, dest.c_str());
      return answer ? answer : it->second;
    }
    std::filesystem::create_directories(dest.parent_path());
    WriteFile(dest, item->name, std::strlen(item->name));
    int32_t answer = file_(ctx_, 50, weight_, 0, dest.c_str());
    if (answer) return answer;
    return file_(ctx_, 100, weight_, 0, dest.c_str());
  }
  int32_t NextFreeExtent(uint64_t&, uint64_t&) override { return 0; }
  int32_t SetSearchCallback(ShortCallback callback, void* context) override {
    search_ = callback;
    searchCtx_ = context;
    return 0;
  }
  // The percent is i × 100 / searchReports, computed in 64 bits: with 2000 reports the first gives
  // 0 and the last gives 100. A nonzero answer from the callback ends the reports early, but the
  // results are still appended, and 1 is returned in every case.
  int32_t SearchItems(const std::string&, std::vector<FoundItem>& out) override {
    for (int i = 1; i <= searchReports; ++i) {
      if (reportDelay.count()) std::this_thread::sleep_for(reportDelay);
      if (search_ && search_(searchCtx_, static_cast<int32_t>(int64_t{i} * 100 / searchReports), 0) != 0) break;
    }
    out.insert(out.end(), searchResults.begin(), searchResults.end());
    return 1;
  }
  int32_t LoadAllocationBitmap() override { return 0; }
  // The call is counted and timed before the item is checked, so a null item is counted too.
  // Writes go out in 64 KiB pieces until one returns nonzero: 200000 bytes make three writes of
  // 65536 and one of 3392. Finish receives the last code.
  int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer, uint32_t& bufferSize,
                      ShortCallback callback, void* context) override {
    ++previewCalls;
    previewStarted = std::chrono::steady_clock::now();
    if (!item) return kErrInvalidParameter;
    PreviewWriter writer(item->Name(), previewBytes.size(), buffer, bufferSize, callback, context);
    int32_t rc = writer.Open(outPath);
    for (size_t at = 0; rc == 0 && at < previewBytes.size(); at += 65536) {
      rc = writer.Write(previewBytes.data() + at, std::min<size_t>(65536, previewBytes.size() - at));
    }
    return writer.Finish(rc, outPath);
  }

 private:
  FileCallback file_ = nullptr;
  void* ctx_ = nullptr;
  int32_t weight_ = 0;
  ShortCallback search_ = nullptr;
  void* searchCtx_ = nullptr;
};

// Records the events (thread-safe). With a control given, each call also
// checks from another thread that the job's lock is free; `onProgress` runs
// on the worker inside OnProgress.
class RecordingView : public IJobView {
 public:
  // With no control given, the lock check is skipped and OnFinished records the job as done.
  explicit RecordingView(JobControl* checkLock = nullptr) : control_(checkLock) {}
  std::function<void(const JobProgress&)> onProgress;
  std::function<void(const std::string&, int32_t)> onFileDone;

  // Note runs before m_ is taken, because Note takes m_ itself.
  void OnStage(const JobStage& s) override {
    Note('s');
    std::lock_guard<std::mutex> g(m_);
    stages_.push_back(s);
  }
  // m_ is released before the hook runs, so a hook that blocks or calls ProgressCount does not
  // deadlock the view.
  void OnProgress(const JobProgress& p) override {
    Note('p');
    {
      std::lock_guard<std::mutex> g(m_);
      progress_.push_back(p);
    }
    if (onProgress) onProgress(p);
  }
  void OnFileProgress(const std::string&, int32_t, const RecoverCounts&) override { Note('f'); }
  void OnFileDone(const std::string& path, int32_t error, const RecoverCounts& counts) override {
    Note('d');
    {
      std::lock_guard<std::mutex> g(m_);
      files_.push_back({path, error});
      lastCounts_ = counts;
    }
    if (onFileDone) onFileDone(path, error);
  }
  // Done is read before the event is noted, so the record tells whether the done flag was already
  // set when OnFinished arrived.
  void OnFinished(int code) override {
    bool done = control_ ? control_->Done() : true;
    Note('F');
    std::lock_guard<std::mutex> g(m_);
    finished_.push_back(code);
    doneBeforeFinished_ = done;
  }

  // Each accessor returns a copy taken under m_, so a test can read it while the worker is still
  // calling the view.
  std::vector<JobStage> Stages() { std::lock_guard<std::mutex> g(m_); return stages_; }
  std::vector<JobProgress> Progress() { std::lock_guard<std::mutex> g(m_); return progress_; }
  size_t ProgressCount() { std::lock_guard<std::mutex> g(m_); return progress_.size(); }
  std::vector<std::pair<std::string, int32_t>> Files() { std::lock_guard<std::mutex> g(m_); return files_; }
  RecoverCounts LastCounts() { std::lock_guard<std::mutex> g(m_); return lastCounts_; }
  std::vector<int> Finished() { std::lock_guard<std::mutex> g(m_); return finished_; }
  std::string Order() { std::lock_guard<std::mutex> g(m_); return order_; }
  bool CalledUnderLock() { std::lock_guard<std::mutex> g(m_); return calledUnderLock_; }
  bool DoneBeforeFinished() { std::lock_guard<std::mutex> g(m_); return doneBeforeFinished_; }

 private:
  // The probe runs on a new thread and this call waits for it. A failed try_lock there means
  // another thread held the control's lock while the view was called.
  void Note(char kind) {
    bool free = true;
    if (control_) {
      // try_lock from this thread would be undefined if it held the lock.
      free = std::async(std::launch::async, [this] {
               if (!control_->Lock().try_lock()) return false;
               control_->Lock().unlock();
               return true;
             }).get();
    }
    std::lock_guard<std::mutex> g(m_);
    order_.push_back(kind);
    if (!free) calledUnderLock_ = true;
  }
  JobControl* control_;
  std::mutex m_;
  std::vector<JobStage> stages_;
  std::vector<JobProgress> progress_;
  std::vector<std::pair<std::string, int32_t>> files_;
  RecoverCounts lastCounts_;
  std::vector<int> finished_;
  std::string order_;
  bool calledUnderLock_ = false;
  bool doneBeforeFinished_ = false;
};

}  // namespace nuvarin::test
