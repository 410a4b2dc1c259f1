// nuvarin-picture: decodes one picture for the preview and writes it again as
// PNG, no larger than a given side.
//
//   nuvarin-picture IN OUT.png SIDE [raw]
//
// Pictures are read with Qt's image formats (with the extra plugins for TIFF,
// WebP and more); camera RAW files ("raw" given) show the preview picture the
// camera embedded in them, read with LibRaw, and fall back to Qt. Exit 0 when
// OUT was written, 1 when the picture cannot be decoded, 2 on bad arguments.
// The picture is hostile input: this runs apart from the preview, so that a
// broken or malicious file can only end this process.
#include <libraw/libraw.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstring>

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

QImage FromQt(const QString& path, int side) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // Large photographs are decoded at a reduced size where the format allows.
  QSize size = reader.size();
  if (size.isValid() && (size.width() > side * 2 || size.height() > side * 2)) {
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  }
  return reader.read();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: nuvarin-picture IN OUT.png SIDE [raw]\n");
    return 2;
  }
  int side = std::atoi(argv[3]);
  if (side < 16 || side > 16384) return 2;
  QCoreApplication app(argc, argv);
  QImageReader::setAllocationLimit(1024);  // MiB
  bool raw = argc == 5 && std::strcmp(argv[4], "raw") == 0;
  QString in = QString::fromLocal8Bit(argv[1]);
  QImage image = raw ? FromLibRaw(argv[1]) : QImage();
  if (image.isNull()) image = FromQt(in, side);
  if (image.isNull() && !raw) image = FromLibRaw(argv[1]);
  if (image.isNull()) return 1;
  if (image.width() > side || image.height() > side) {
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
