// Thumbnails of found pictures for the result page's thumbnail view, made off
// the user-interface thread.
//
// ThumbnailLoader keeps a queue of findings to make thumbnails of, replaced
// as a whole whenever the view scrolls (what is visible first, then a page
// ahead), and a few workers that take from its front: each extracts the
// finding through its engine into a scratch folder of its own (taking turns
// with the preview panel and the recovery through jobs/engine_gate.h) and
// has it decoded at thumbnail size by a long-running nuvarin-picture helper
// (ThumbnailDecoder), so that a hostile picture can only end that helper.
// Results come back through ready(), on the loader's thread.
#pragma once
#include <QImage>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "storage/found_item.h"
#include "storage/recovery_engine.h"

class QProcess;

namespace nuvarin::preview {

// The longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSide = 128;

// Decodes pictures into thumbnails in one nuvarin-picture --thumbnails
// process, started on first use and started again after it ended or took
// longer than the time limit on one picture. Use it from one thread.
class ThumbnailDecoder {
 public:
  // `helperFolder`: where nuvarin-picture is (empty: the program's helpers).
  explicit ThumbnailDecoder(std::filesystem::path helperFolder = {});
  ~ThumbnailDecoder();
  ThumbnailDecoder(const ThumbnailDecoder&) = delete;
  ThumbnailDecoder& operator=(const ThumbnailDecoder&) = delete;

  // No larger than `side` x `side`; a null image when it cannot be decoded.
  QImage Decode(const std::filesystem::path& file, bool cameraRaw, int side = kThumbnailSide);

 private:
  bool Start();
  void End();
  std::filesystem::path helperFolder_;
  std::unique_ptr<QProcess> process_;
};

// Whether findings of this name get a picture as thumbnail (Qt's picture
// formats and camera RAW).
bool HasThumbnail(std::string_view name);

struct ThumbnailRequest {
  uint64_t key = 0;  // the caller's name for it, handed back with the thumbnail
  FoundItem item{};
  IFileRecoveryParse* engine = nullptr;  // must outlive the request
};

class ThumbnailLoader : public QObject {
  Q_OBJECT

 public:
  explicit ThumbnailLoader(int workers = 2, std::filesystem::path helperFolder = {}, QObject* parent = nullptr);
  // Drops the queue and waits for the workers.
  ~ThumbnailLoader() override;

  // Replaces the queue by `requests`, made in this order. Keys being made
  // right now are not made twice.
  void Want(std::vector<ThumbnailRequest> requests);
  // Drops the queue and waits until no worker is inside an engine: before
  // the engines go.
  void DropAndWait();
  // Thumbnails made so far (for measuring).
  uint64_t Made() const { return made_; }

 signals:
  // The thumbnail of `key`; a null image when the finding could not be read
  // or decoded (a broken picture).
  void ready(quint64 key, const QImage& image);

 private:
  void Work(int index);
  QImage Make(const ThumbnailRequest& request, ThumbnailDecoder& decoder, const std::filesystem::path& scratch);

  std::filesystem::path helperFolder_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<ThumbnailRequest> queue_;  // under lock_
  std::set<uint64_t> running_;          // under lock_
  bool stopping_ = false;               // under lock_
  std::atomic<uint64_t> made_{0};
  std::atomic<bool> dropping_{false};
  std::vector<std::thread> workers_;
};

}  // namespace nuvarin::preview
