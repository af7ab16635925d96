// The decoding helper: the one process that decodes pictures from outside.
// The application starts it (platform/decoder_client.h) with a socket on its
// standard input and output; it takes requests from there and answers each
// with plain pixels or a short error text, nothing of the file's own
// metadata. Before the first decode it limits its own memory (RLIMIT_DATA),
// so that whatever a reader allocates for a lying file, the kernel refuses
// it here, and at worst this process ends instead of the application
// growing.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QSemaphore>
#include <QThreadPool>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/picture_reading.h"
#include "platform/picture_wire.h"

namespace {

using namespace ImageDecoding;

// What the helper may map beyond what it holds once started: the budget its
// decodes share (reckoned above what they really take), and a little room
// for the readers' tables and the allocator besides.
constexpr qint64 kMemoryAboveStart = kBudgetBytes + (qint64(16) << 20);

bool readAll(int fd, char *into, qint64 bytes)
{
    while (bytes > 0) {
        const ssize_t n = read(fd, into, size_t(std::min<qint64>(bytes, qint64(1) << 20)));
        if (n == 0 || (n < 0 && errno != EINTR))
            return false;
        if (n > 0) {
            into += n;
            bytes -= n;
        }
    }
    return true;
}

bool writeAll(int fd, const char *from, qint64 bytes)
{
    while (bytes > 0) {
        const ssize_t n = write(fd, from, size_t(std::min<qint64>(bytes, qint64(1) << 20)));
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0) {
            from += n;
            bytes -= n;
        }
    }
    return true;
}

qint64 dataKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmData:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The kernel's limit on private writable memory, from what this process
// holds now; refused allocations then fail in the reader, or end this process.
bool limitMemory()
{
    const qint64 now = dataKib();
    if (now < 0)
        return false;
    const rlim_t most = rlim_t(now * 1024 + kMemoryAboveStart);
    const rlimit limit{most, most};
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

class Replies
{
public:
    void send(quint64 id, const Picture &picture)
    {
        Wire::ReplyHead head;
        head.id = id;
        head.decoded = !picture.image.isNull();
        QByteArray error;
        if (head.decoded) {
            head.full = picture.full;
            head.size = picture.image.size();
            head.format = picture.image.format();
        } else {
            error = picture.error.toUtf8().left(Wire::kMaxErrorBytes);
            head.errorBytes = qint32(error.size());
        }
        const QByteArray bytes = Wire::encodeReplyHead(head);
        const std::lock_guard lock(m_mutex);
        const bool sent = writeAll(STDOUT_FILENO, bytes.constData(), bytes.size())
                          && (head.decoded ? writeAll(STDOUT_FILENO, reinterpret_cast<const char *>(picture.image.constBits()),
                                                      head.pixelBytes())
                                           : writeAll(STDOUT_FILENO, error.constData(), error.size()));
        if (!sent)
            _exit(0); // the application is gone
    }

private:
    std::mutex m_mutex;
};

Picture decodeRequest(const Wire::Request &request)
{
    const auto bound = [&request](QSize full) { return boundFor(request.rule, request.bound, full); };
    if (request.source == Wire::Source::Bytes) {
        QBuffer buffer;
        buffer.setData(request.payload);
        buffer.open(QIODevice::ReadOnly);
        return read(buffer, bound);
    }
    QFile file(QFile::decodeName(request.payload));
    if (!file.open(QIODevice::ReadOnly))
        return Picture{QImage(), QSize(), file.errorString()};
    return read(file, bound);
}

class Workers
{
public:
    explicit Workers(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    void add(Wire::Request request)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(request));
        }
        m_changed.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            Wire::Request request;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queue.empty(); });
                request = std::move(m_queue.front());
                m_queue.pop_front();
            }
            const Picture picture = decodeRequest(request);
            request.payload = QByteArray();
            m_replies.send(request.id, picture);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Wire::Request> m_queue;
    std::vector<std::thread> m_threads; // never joined: the process ends with _exit
    Replies m_replies;
};

// Qt scales and converts large pictures on its shared pool, whose threads
// come and go; each new one maps a stack the limit counts, and one that
// cannot be made under the limit would leave its part of a picture undone.
// So the pool keeps a few threads for good, all made before the limit.
void startScalingThreads()
{
    constexpr int kScalingThreads = 4;
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(kScalingThreads);
    pool->setExpiryTimeout(-1);
    QSemaphore started;
    QSemaphore release;
    QSemaphore finished;
    for (int i = 0; i < kScalingThreads; ++i) {
        pool->start([&] {
            started.release();
            release.acquire();
            finished.release();
        });
    }
    started.acquire(kScalingThreads); // each on a thread of its own
    release.release(kScalingThreads);
    finished.acquire(kScalingThreads); // and idle again, kept (waitForDone would end them)
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// A refused allocation is the limit working, not a fault: it fails like
// malloc does. Memory freed goes back at once instead of into quarantine,
// where the limit would count it.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "allocator_may_return_null=1:quarantine_size_mb=0";
}
#endif

int main(int argc, char **argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the application
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A reader that runs out of memory and throws ends this process only.
    std::set_terminate([] { _exit(3); });
    // Large buffers are mapped and given back when freed, rather than kept
    // in the heap, where the limit would still count them.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 2);

    QCoreApplication app(argc, argv);
    limitAllocations();
    (void)QImageReader::supportedImageFormats(); // the readers are loaded before the limit
    Workers workers(Wire::kDecodesAtOnce);
    startScalingThreads();
    if (!limitMemory()) {
        std::fprintf(stderr, "⚠️ 图片解码进程无法限制内存\n");
        return 1;
    }
    QByteArray header(Wire::kFrameHeaderBytes, Qt::Uninitialized);
    for (;;) {
        if (!readAll(STDIN_FILENO, header.data(), header.size()))
            _exit(0); // the application closed its end
        const std::optional<qint64> length = Wire::requestBodyLength(header.constData());
        if (!length)
            _exit(2);
        QByteArray body(*length, Qt::Uninitialized);
        if (!readAll(STDIN_FILENO, body.data(), body.size()))
            _exit(0);
        std::optional<Wire::Request> request = Wire::decodeRequest(body);
        if (!request)
            _exit(2);
        workers.add(std::move(*request));
    }
}
