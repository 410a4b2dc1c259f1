/*
 * Makes thumbnails on worker threads. Each ThumbnailLoader worker takes the front request of a
 * shared queue and extracts the finding through its engine into its own scratch folder while
 * holding the engine gate. Its own ThumbnailDecoder then turns the file into an image, and the
 * worker emits ready. The decoder talks to one long-running picture helper over its standard
 * streams: one request line goes out, and a line with width and height comes back followed by
 * ARGB32 pixels. The shared dropping_ flag cancels extractions in flight, skips decoding and
 * suppresses delivery, while stopping_ ends the workers.
 */
#include "preview/thumbnail_loader.h"

#include <sys/resource.h>

#include <QProcess>
#include <cstdio>
#include <cstring>
#include <QStringList>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/child_process.h"
#include "preview/document_view.h"
#include "jobs/engine_gate.h"
#include "preview/office_runner.h"
#include "preview/preview_result.h"
#include "storage/file_type_groups.h"

namespace nuvarin::preview {

namespace fs = std::filesystem;

namespace {

// One picture may take this long in the helper before it is ended.
constexpr int kDecodeTimeLimitMs = 10000;
// The helper's address space: a picture bomb ends it, not the machine.
constexpr rlim_t kHelperMemory = rlim_t{1} << 30;

// The recovery of one thumbnail's finding: stops once the loader drops its
// queue.
struct Extraction {
  const std::atomic<bool>* dropping;
};

// Progress callback of one extraction: it answers kCancelCode while the loader's queue is being
// dropped, otherwise 0.
int32_t OnFile(void* context, int32_t, int32_t, int32_t, const char*) {
  auto* e = static_cast<Extraction*>(context);
  return e->dropping->load() ? kCancelCode : 0;
}

}  // namespace

bool HasThumbnail(std::string_view name) {
  static const char kPictures[] = "*.jpg|*.jpeg|*.jpe|*.jfif|*.png|*.gif|*.bmp|*.tif|*.tiff|*.webp|*.heic|*.heif|*.ico";
  const std::string extension = ExtensionOf(name);
  return ListHasExtension(kPictures, extension) || IsCameraRaw(extension);
}

ThumbnailDecoder::ThumbnailDecoder(fs::path helperFolder) : helperFolder_(std::move(helperFolder)) {}

ThumbnailDecoder::~ThumbnailDecoder() { End(); }

bool ThumbnailDecoder::Start() {
  if (process_ && process_->state() == QProcess::Running) return true;
  End();
  const fs::path helper =
      helperFolder_.empty() ? platform::HelperProgram(kPictureHelper) : helperFolder_ / kPictureHelper;
  process_ = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process_->setProcessEnvironment(environment);
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  process_->setStandardErrorFile(QProcess::nullDevice());
  // Runs in the child before the helper starts and caps its address space at 1 GiB, except in
  // address-sanitizer builds.
  process_->setChildProcessModifier([] {
    if (kAddressSanitizerBuild) return;
    rlimit limit{kHelperMemory, kHelperMemory};
    setrlimit(RLIMIT_AS, &limit);
  });
  process_->start(QString::fromStdString(helper.string()), {QStringLiteral("--thumbnails")});
  // A helper that does not start within 5 s leaves no process, so this Decode returns a null image
  // and the next Decode tries again.
  if (!process_->waitForStarted(5000)) {
    process_.reset();
    return false;
  }
  return true;
}

void ThumbnailDecoder::End() {
  if (!process_) return;
  process_->closeWriteChannel();
  // Closing the helper's input lets it leave by itself; after 500 ms it is killed.
  if (!process_->waitForFinished(500)) {
    process_->kill();
    process_->waitForFinished(1000);
  }
  process_.reset();
}

QImage ThumbnailDecoder::Decode(const fs::path& file, bool cameraRaw, int side) {
  if (!Start()) return {};
  // The request line is side, raw flag and path: side 128 with a RAW file at s/picture.nef gives
  // "128 1 s/picture.nef".
  const QByteArray line = QByteArray::number(side) + (cameraRaw ? " 1 " : " 0 ") +
                          QByteArray::fromStdString(file.string()) + '\n';
  process_->write(line);
  if (!process_->waitForBytesWritten(kDecodeTimeLimitMs)) {
    End();
    return {};
  }
  // The answer's first line, then its pixels.
  while (!process_->canReadLine()) {
    if (!process_->waitForReadyRead(kDecodeTimeLimitMs)) {
      End();  // ended by the picture, or stuck on it
      return {};
    }
  }
  int width = 0;
  int height = 0;
  // An unreadable or out-of-range size line leaves the stream in an unknown state, so the helper
  // is ended and then restarted for the next picture.
  if (std::sscanf(process_->readLine().constData(), "%d %d", &width, &height) != 2 || width < 0 || height < 0 ||
      width > side || height > side) {
    End();
    return {};
  }
  // A zero side counts as an undecodable picture: no pixel bytes are read and the helper keeps
  // running.
  if (width == 0 || height == 0) return {};
  QImage image(width, height, QImage::Format_ARGB32);
  // Four bytes per pixel, so 128 x 96 asks for 49152 bytes.
  const qint64 want = static_cast<qint64>(width) * height * 4;
  QByteArray pixels;
  pixels.reserve(want);
  while (pixels.size() < want) {
    if (process_->bytesAvailable() == 0 && !process_->waitForReadyRead(kDecodeTimeLimitMs)) {
      End();
      return {};
    }
    // Never reads past this answer's pixels.
    pixels += process_->read(want - pixels.size());
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(image.scanLine(y), pixels.constData() + static_cast<qint64>(y) * width * 4,
                static_cast<size_t>(width) * 4);
  return image;
}

ThumbnailLoader::ThumbnailLoader(int workers, fs::path helperFolder, QObject* parent)
    : QObject(parent), helperFolder_(std::move(helperFolder)) {
  // At least one worker is started, even for a count of 0 or below.
  for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this, i] { Work(i); });
}

ThumbnailLoader::~ThumbnailLoader() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    queue_.clear();
  }
  // Set after the queue is cleared, so extractions in flight cancel through OnFile and their
  // results are not delivered.
  dropping_ = true;
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThumbnailLoader::Want(std::vector<ThumbnailRequest> requests) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
    for (ThumbnailRequest& r : requests)
      if (!running_.count(r.key)) queue_.push_back(std::move(r));
    // A new queue ends an earlier drop, so results are delivered again.
    dropping_ = false;
  }
  wake_.notify_all();
}

void ThumbnailLoader::DropAndWait() {
  std::unique_lock<std::mutex> guard(lock_);
  queue_.clear();
  dropping_ = true;
  // Waits, with the lock released, until every running key is gone; each worker notifies idle_
  // after finishing a request.
  idle_.wait(guard, [this] { return running_.empty(); });
  dropping_ = false;
}

void ThumbnailLoader::Work(int index) {
  (void)index;
  // Each worker has its own decoder and scratch folder, so two workers never share a helper or a
  // file name.
  ThumbnailDecoder decoder(helperFolder_);
  std::error_code ec;
  ScratchFolder scratch(fs::temp_directory_path(ec));
  for (;;) {
    ThumbnailRequest request;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
      // A key already being made, whether by another worker or earlier in the same list, is
      // skipped.
      if (running_.count(request.key)) continue;
      running_.insert(request.key);
    }
    QImage image = scratch.Ok() ? Make(request, decoder, scratch.Path()) : QImage();
    bool deliver = true;
    {
      std::lock_guard<std::mutex> guard(lock_);
      running_.erase(request.key);
      deliver = !dropping_ && !stopping_;
    }
    idle_.notify_all();
    if (deliver) {
      // made_ counts every delivered thumbnail, null images included.
      ++made_;
      emit ready(request.key, image);
    }
  }
}

QImage ThumbnailLoader::Make(const ThumbnailRequest& request, ThumbnailDecoder& decoder, const fs::path& scratch) {
  if (!request.engine || request.item.isFolder) return {};
  const std::string extension = ExtensionOf(request.item.Name());
  // The file is named picture.<extension>, or picture.bin when the name has no extension; any file
  // left by an earlier request is removed first.
  const fs::path file = scratch / ("picture." + (extension.empty() ? std::string("bin") : extension));
  std::error_code ec;
  fs::remove(file, ec);
  int32_t rc = kErrInvalidParameter;
  {
    std::lock_guard<std::mutex> turn(EngineGate());
    // A drop that came while this worker waited for the engine gate skips the extraction.
    if (dropping_) return {};
    Extraction extraction{&dropping_};
    // The callback is installed only for this extraction and removed after it; when installing
    // fails, rc stays kErrInvalidParameter.
    if (request.engine->SetProgressCallback(nullptr, &OnFile, &extraction, 100) == 0) {
      rc = request.engine->RecoverItem(&request.item, file, 0);
      request.engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
    }
  }
  QImage image;
  // A file cut short still shows what it holds; nothing is decoded once the
  // queue was dropped (the view waits for that).
  if (rc != kCancelCode && !dropping_ && fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0) {
    image = decoder.Decode(file, IsCameraRaw(extension));
  }
  fs::remove(file, ec);
  return image;
}

}  // namespace nuvarin::preview
