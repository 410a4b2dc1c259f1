// nuvarin-picture: decodes one picture for the preview and writes it again as
// PNG, no larger than a given side.
//
//   nuvarin-picture IN OUT.png SIDE [raw]
//   nuvarin-picture --thumbnails
//
// Pictures are read with Qt's image formats (with the extra plugins for TIFF,
// WebP and more); camera RAW files ("raw" given) show the preview picture the
// camera embedded in them, read with LibRaw, and fall back to Qt. Exit 0 when
// OUT was written, 1 when the picture cannot be decoded, 2 on bad arguments.
//
// With --thumbnails it serves a stream of small pictures: each line read
// ("SIDE RAW PATH", RAW 0 or 1) is answered with "WIDTH HEIGHT" and a line
// break, then WIDTH x HEIGHT pixels of 32-bit ARGB in the machine's byte
// order; "0 0" when the picture cannot be decoded. Pictures are decoded at
// about the size asked for (JPEG decodes at a reduced scale), so that a
// thumbnail costs little more than reading its file.
// The picture is hostile input: this runs apart from the preview, so that a
// broken or malicious file can only end this process.
#include <libraw/libraw.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

QImage FromLibRaw(const char* path) {
  QImage image;
  libraw_data_t* raw = libraw_init(0);
  if (raw == nullptr) return image;
  if (libraw_open_file(raw, path) == LIBRAW_SUCCESS && libraw_unpack_thumb(raw) == LIBRAW_SUCCESS) {
    int error = 0;
    libraw_processed_image_t* thumb = libraw_dcraw_make_mem_thumb(raw, &error);
    if (thumb != nullptr) {
      if (thumb->type == LIBRAW_IMAGE_JPEG) {
        image = QImage::fromData(thumb->data, static_cast<int>(thumb->data_size));
      } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8 &&
                 static_cast<size_t>(thumb->width) * thumb->height * 3 <= thumb->data_size) {
        image = QImage(thumb->data, thumb->width, thumb->height, thumb->width * 3, QImage::Format_RGB888).copy();
      }
      libraw_dcraw_clear_mem(thumb);
    }
  }
  libraw_close(raw);
  return image;
}

// `slack`: how much larger than `side` a picture may be before it is
// decoded at a reduced size.
QImage FromQt(const QString& path, int side, int slack = 2) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // Large photographs are decoded at a reduced size where the format allows.
  QSize size = reader.size();
  if (size.isValid() && (size.width() > side * slack || size.height() > side * slack)) {
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  }
  return reader.read();
}

QImage Decode(const char* path, int side, bool raw, int slack) {
  QImage image = raw ? FromLibRaw(path) : QImage();
  if (image.isNull()) image = FromQt(QString::fromLocal8Bit(path), side, slack);
  if (image.isNull() && !raw) image = FromLibRaw(path);
  if (image.isNull()) return image;
  if (image.width() > side || image.height() > side) {
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

int ServeThumbnails() {
  QImageReader::setAllocationLimit(256);  // MiB
  char line[8192];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
    int side = 0;
    int raw = 0;
    int used = 0;
    QImage image;
    if (std::sscanf(line, "%d %d %n", &side, &raw, &used) == 2 && side >= 16 && side <= 1024 && used > 0) {
      std::string path(line + used);
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      image = Decode(path.c_str(), side, raw != 0, 1).convertToFormat(QImage::Format_ARGB32);
    }
    if (image.isNull() || image.width() <= 2 || image.height() <= 2) {
      std::fputs("0 0\n", stdout);
    } else {
      std::fprintf(stdout, "%d %d\n", image.width(), image.height());
      for (int y = 0; y < image.height(); ++y)
        std::fwrite(image.constScanLine(y), 4, static_cast<size_t>(image.width()), stdout);
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--thumbnails") == 0) {
    QCoreApplication app(argc, argv);
    return ServeThumbnails();
  }
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: nuvarin-picture IN OUT.png SIDE [raw]\n");
    return 2;
  }
  int side = std::atoi(argv[3]);
  if (side < 16 || side > 16384) return 2;
  QCoreApplication app(argc, argv);
  QImageReader::setAllocationLimit(1024);  // MiB
  bool raw = argc == 5 && std::strcmp(argv[4], "raw") == 0;
  QImage image = Decode(argv[1], side, raw, 2);
  if (image.isNull()) return 1;
  return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
