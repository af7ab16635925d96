// A picture's chat preview made through the decoding helper against the same
// decode made in this process, in one run: "preview_decode_helper: ratio R"
// (lower is better; 1 means the helper costs nothing, the goal is at most
// 1.5). Both read the same photo at the preview's size and make its PNG.
//
//   PARVELA_BENCH_ROUNDS  previews of each a pair (15), in five pairs or more
#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>

#include "bench_pairs.h"
#include "chat/image_preview_data.h"
#include "platform/picture_reading.h"

namespace {

int envNumber(const char *name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariable(name).toInt(&ok);
  return ok && value > 0 ? value : fallback;
}

// A phone's photo of some detail: 4000 by 3000, sequential JPEG.
bool writePhoto(const QString &path) {
  QImage image(4000, 3000, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      line[x] = qRgb((x * 7) & 0xFF, (y * 3) & 0xFF, (x ^ y) & 0xFF);
  }
  QImageWriter writer(path, "jpeg");
  writer.setQuality(85);
  return writer.write(image);
}

// The same work in this process, on a worker thread as it was done before
// (a thread of its own: a future's result() may run its task where it waits).
QByteArray previewHere(const QString &path) {
  QByteArray made;
  std::thread([&made, path] {
    made = [&path] {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
      const ImageDecoding::Picture picture =
          ImageDecoding::read(file, [](QSize full) {
            return ImageDecoding::boundFor(
                ImageDecoding::BoundRule::ChatPreview, {}, full);
          });
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      picture.image.save(&buffer, "PNG");
      return png;
    }();
  }).join();
  return made;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int rounds = envNumber("PARVELA_BENCH_ROUNDS", 15);
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
  if (!dir.isValid() || !writePhoto(photo)) {
    std::fprintf(stderr, "cannot write the photo\n");
    return 1;
  }
  bool allMade = true;
  const auto throughHelper = [&] {
    const std::optional<ImagePreviewData> data =
        QCoro::waitFor(ImagePreviewData::compute(photo));
    allMade = allMade && data && !data->bytes.isEmpty();
  };
  const auto inProcess = [&] {
    allMade = allMade && !previewHere(photo).isEmpty();
  };
  throughHelper(); // the helper started, as it is once the chat has shown a
                   // picture
  inProcess();
  const BenchPairs::Figure figure =
      BenchPairs::alternateTimed(5, rounds, throughHelper, inProcess);
  if (!allMade) {
    std::fprintf(stderr, "a preview was not made\n");
    return 1;
  }
  BenchPairs::report("preview_decode_helper", figure);
  return 0;
}
