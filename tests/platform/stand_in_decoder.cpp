// A stand-in for the decoding helper, for the application's side of it.
// PARVELA_TEST_LIE makes it answer every request with a reply the
// application must not believe, as a helper taken over by a file could:
//   larger   pixels larger than the bound asked for
//   short    fewer pixel bytes than the size says, then the end
//   garbage  bytes that are no reply
//   sizes    a size of a billion by a billion
//   stranger a reply to a request nobody made
// Without it, it acts on the first four bytes of each picture it is handed:
//   DIE!     ends, as a helper a picture crashes
//   TRYA     says it failed while others shared its memory
//   SLOW     works for 8 s, saying so every second, then decodes
//   (other)  decodes it, as a 10x10 grey picture
// and, with PARVELA_TEST_LOG, appends those four bytes to that file.
#include <QByteArray>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/picture_wire.h"

using namespace ImageDecoding;

namespace {

// A request frame, and the descriptor that came with it (-1: none).
bool readFrame(char *into, int &descriptor)
{
    descriptor = -1;
    qint64 left = Wire::kRequestBytes;
    while (left > 0) {
        iovec part{into, size_t(left)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(STDIN_FILENO, &message, 0);
        if (n <= 0)
            return false;
        if (cmsghdr *c = CMSG_FIRSTHDR(&message); c && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&descriptor, CMSG_DATA(c), sizeof descriptor);
        into += n;
        left -= n;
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

QByteArray decodedReply(quint64 id)
{
    Wire::ReplyHead head;
    head.id = id;
    head.kind = Wire::Reply::Decoded;
    head.full = head.size = QSize(10, 10);
    return Wire::encodeReplyHead(head) + QByteArray(head.pixelBytes(), '\x7f');
}

void logged(const QByteArray &tag)
{
    if (const char *log = std::getenv("PARVELA_TEST_LOG")) {
        const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        [[maybe_unused]] const ssize_t n = write(fd, tag.constData(), size_t(tag.size()));
        close(fd);
    }
}

void act(const Wire::Request &request, int descriptor)
{
    QByteArray tag(4, '\0');
    if (pread(descriptor, tag.data(), 4, 0) != 4)
        tag = "????";
    close(descriptor);
    logged(tag + '\n');
    if (tag == "DIE!")
        _exit(3);
    if (tag == "TRYA") {
        Wire::ReplyHead head;
        head.id = request.id;
        head.kind = Wire::Reply::TryAlone;
        head.errorBytes = 6;
        writeAll(Wire::encodeReplyHead(head) + "no RAM");
        return;
    }
    if (tag == "SLOW") {
        Wire::ReplyHead working;
        working.kind = Wire::Reply::Working;
        for (int second = 0; second < 8; ++second) {
            sleep(1);
            writeAll(Wire::encodeReplyHead(working));
        }
    }
    writeAll(decodedReply(request.id));
}

} // namespace

int main()
{
    const char *mode = std::getenv("PARVELA_TEST_LIE");
    const std::string lie = mode ? mode : "";
    char frame[Wire::kRequestBytes];
    int descriptor = -1;
    while (readFrame(frame, descriptor)) {
        if (!Wire::isRequestHeader(frame) || descriptor < 0)
            return 2;
        const std::optional<Wire::Request> request = Wire::decodeRequest(frame + Wire::kFrameHeaderBytes);
        if (!request)
            return 2;
        if (lie.empty()) {
            act(*request, descriptor);
            continue;
        }
        close(descriptor);
        Wire::ReplyHead head;
        head.id = lie == "stranger" ? request->id + 1000 : request->id;
        head.kind = Wire::Reply::Decoded;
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
