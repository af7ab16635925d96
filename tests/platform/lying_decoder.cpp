// A stand-in for the decoding helper that answers every request with a reply
// the application must not believe, as a helper taken over by a file could
// send. PARVELA_TEST_LIE says how it lies:
//   larger   pixels larger than the bound asked for
//   short    fewer pixel bytes than the size says, then the end
//   garbage  bytes that are no reply
//   sizes    a size of a billion by a billion
//   stranger a reply to a request nobody made
#include <QByteArray>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/picture_wire.h"

using namespace ImageDecoding;

namespace {

bool readAll(char *into, qint64 bytes)
{
    while (bytes > 0) {
        const ssize_t n = read(STDIN_FILENO, into, size_t(bytes));
        if (n <= 0)
            return false;
        into += n;
        bytes -= n;
    }
    return true;
}

void writeAll(const QByteArray &bytes)
{
    qint64 at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.constData() + at, size_t(bytes.size() - at));
        if (n <= 0)
            _exit(0);
        at += n;
    }
}

} // namespace

int main()
{
    const char *mode = std::getenv("PARVELA_TEST_LIE");
    const std::string lie = mode ? mode : "";
    QByteArray header(Wire::kFrameHeaderBytes, Qt::Uninitialized);
    while (readAll(header.data(), header.size())) {
        const std::optional<qint64> length = Wire::requestBodyLength(header.constData());
        if (!length)
            return 2;
        QByteArray body(*length, Qt::Uninitialized);
        if (!readAll(body.data(), body.size()))
            return 0;
        const std::optional<Wire::Request> request = Wire::decodeRequest(body);
        if (!request)
            return 2;
        Wire::ReplyHead head;
        head.id = lie == "stranger" ? request->id + 1000 : request->id;
        head.decoded = true;
        head.full = QSize(100, 100);
        head.size = lie == "larger" ? request->bound.box * 2 : QSize(10, 10);
        if (lie == "sizes")
            head.full = head.size = QSize(1 << 24, 1 << 24);
        if (lie == "garbage") {
            writeAll(QByteArray(64, 'x'));
            continue;
        }
        QByteArray reply = Wire::encodeReplyHead(head);
        const qint64 pixels = head.pixelBytes();
        reply += QByteArray(lie == "short" ? pixels / 2 : std::min<qint64>(pixels, 1 << 24), '\x7f');
        writeAll(reply);
        if (lie == "short")
            return 0;
    }
    return 0;
}
