// The decoding helper: the one process that decodes pictures from outside.
// The application starts it (platform/decoder_client.h) with a socket on its
// standard input and output; it takes requests from there, each with the
// descriptor of the picture to read, and answers each with plain pixels or
// a short error text, nothing of the file's own metadata. Before the first
// decode it limits its own memory (RLIMIT_DATA), so that whatever a reader
// allocates for a lying file, the kernel refuses it here, and confines
// itself (platform/decoder_confinement.h), so that a reader taken over by a
// file can do nothing but decode.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSemaphore>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>
#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/decoder_confinement.h"
#include "platform/picture_reading.h"
#include "platform/picture_wire.h"

namespace {

using namespace ImageDecoding;
using namespace std::chrono_literals;

// What the helper may map beyond what it holds once started: the budget its
// decodes share (reckoned above what they really take), and a little room
// for the readers' tables and the allocator besides.
constexpr qint64 kMemoryAboveStart = kBudgetBytes + (qint64(16) << 20);
// The work one decode may take, in seconds of its thread's time: far more
// than a 48-megapixel photo takes on a slow machine. Past it the picture is
// refused as too costly.
constexpr int kCpuSeconds = 60;

// Bytes of a request from standard input, and the descriptors that came
// with them.
bool receive(char *into, qint64 bytes, std::vector<int> &descriptors)
{
    while (bytes > 0) {
        iovec part{into, size_t(bytes)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                descriptors.push_back(fd);
            }
        }
        if (message.msg_flags & MSG_CTRUNC)
            return false;
        into += n;
        bytes -= n;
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
    void send(quint64 id, Wire::Reply kind, const Picture &picture)
    {
        Wire::ReplyHead head;
        head.id = id;
        head.kind = kind;
        QByteArray error;
        if (head.decoded()) {
            head.full = picture.full;
            head.size = picture.image.size();
            head.format = picture.image.format();
        } else {
            error = picture.error.toUtf8().left(Wire::kMaxErrorBytes);
            head.errorBytes = qint32(error.size());
        }
        const QByteArray bytes = Wire::encodeReplyHead(head);
        const std::lock_guard lock(m_mutex);
        const bool sent = Wire::writeAll(STDOUT_FILENO, bytes.constData(), bytes.size())
                          && (head.decoded() ? Wire::writeAll(STDOUT_FILENO, reinterpret_cast<const char *>(picture.image.constBits()),
                                                        head.pixelBytes())
                                             : Wire::writeAll(STDOUT_FILENO, error.constData(), error.size()));
        if (!sent)
            _exit(0); // the application is gone
    }

    // Still at work: the application's clock measures silence, not work.
    void working()
    {
        Wire::ReplyHead head;
        head.kind = Wire::Reply::Working;
        const QByteArray bytes = Wire::encodeReplyHead(head);
        const std::lock_guard lock(m_mutex);
        if (!Wire::writeAll(STDOUT_FILENO, bytes.constData(), bytes.size()))
            _exit(0);
    }

    // Nothing is sent after this: the helper ends while it holds the line.
    std::unique_lock<std::mutex> holdLine() { return std::unique_lock(m_mutex); }

private:
    std::mutex m_mutex;
};

// The decodes running, each with its thread's clock, and whether another
// ran beside it at any moment: a failure then may be for memory the others
// held, and says nothing sure of its picture.
class Running
{
public:
    struct Decode {
        quint64 id;
        clockid_t clock;
        std::chrono::nanoseconds startedAt;
        bool shared = false;
    };
    using Handle = std::list<Decode>::iterator;

    static std::chrono::nanoseconds timeOf(clockid_t clock)
    {
        timespec now{};
        clock_gettime(clock, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    // On the decoding thread.
    Handle begin(quint64 id)
    {
        clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
        pthread_getcpuclockid(pthread_self(), &clock);
        const std::lock_guard lock(m_mutex);
        const bool others = !m_decodes.empty();
        for (Decode &decode : m_decodes)
            decode.shared = true;
        m_decodes.push_back(Decode{id, clock, timeOf(clock), others});
        return std::prev(m_decodes.end());
    }

    // Whether another ran beside it.
    bool end(Handle handle)
    {
        const std::lock_guard lock(m_mutex);
        const bool shared = handle->shared;
        m_decodes.erase(handle);
        return shared;
    }

    bool any() const
    {
        const std::lock_guard lock(m_mutex);
        return !m_decodes.empty();
    }

    // A decode whose work passed the limit, if one has.
    std::optional<quint64> pastLimit(std::chrono::seconds limit) const
    {
        const std::lock_guard lock(m_mutex);
        for (const Decode &decode : m_decodes) {
            if (timeOf(decode.clock) - decode.startedAt > limit)
                return decode.id;
        }
        return std::nullopt;
    }

    bool has(quint64 id) const
    {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_decodes.begin(), m_decodes.end(), [id](const Decode &d) { return d.id == id; });
    }

private:
    mutable std::mutex m_mutex;
    std::list<Decode> m_decodes;
};

struct Task {
    Wire::Request request;
    int picture = -1; // the descriptor the application handed over
};

Picture decode(const Task &task)
{
    QFile file;
    if (!file.open(task.picture, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(task.picture);
        return Picture{QImage(), QSize(), file.errorString(), Fault::Elsewhere};
    }
    const Wire::Request &request = task.request;
    return read(file, [&request](QSize full) { return boundFor(request.rule, request.bound, full); });
}

class Workers
{
public:
    explicit Workers(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { work(); });
        m_threads.emplace_back([this] { watch(); });
    }

    void add(Task task)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(task);
        }
        m_changed.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queue.empty(); });
                task = m_queue.front();
                m_queue.pop_front();
            }
            const Running::Handle running = m_running.begin(task.request.id);
            Picture picture = decode(task);
            const bool shared = m_running.end(running);
            Wire::Reply kind = Wire::Reply::Decoded;
            if (picture.image.isNull()) {
                if (picture.error.isEmpty())
                    picture.error = QStringLiteral("not decoded");
                // A failure that need not be the file's is the file's when
                // it had the helper to itself.
                kind = picture.fault == Fault::File || !shared ? Wire::Reply::Refused : Wire::Reply::TryAlone;
            }
            m_replies.send(task.request.id, kind, picture);
        }
    }

    // Once a second while anything decodes: says so, and ends a decode
    // that has worked too long (the helper with it, as a reader cannot be
    // stopped halfway; the others in flight are tried again).
    void watch()
    {
        for (;;) {
            std::this_thread::sleep_for(1s);
            if (!m_running.any())
                continue;
            m_replies.working();
            const std::optional<quint64> costly = m_running.pastLimit(std::chrono::seconds(kCpuSeconds));
            if (!costly)
                continue;
            const auto line = m_replies.holdLine();
            if (!m_running.has(*costly))
                continue; // finished meanwhile, and its reply is out
            const Picture refused{QImage(), QSize(),
                                  QStringLiteral("a picture that takes more than %1 s to decode").arg(kCpuSeconds),
                                  Fault::File};
            Wire::ReplyHead head;
            head.id = *costly;
            const QByteArray error = refused.error.toUtf8();
            head.errorBytes = qint32(error.size());
            const QByteArray bytes = Wire::encodeReplyHead(head) + error;
            Wire::writeAll(STDOUT_FILENO, bytes.constData(), bytes.size());
            _exit(4);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_queue;
    std::vector<std::thread> m_threads; // never joined: the process ends with _exit
    Replies m_replies;
    Running m_running;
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

// Every reader loaded and run once, while files may still be opened: once
// confined, the helper could not load a reader's plugin or its library.
void warmUp()
{
    QImage sample(4, 4, QImage::Format_ARGB32);
    sample.fill(QColor(200, 100, 50, 128));
    std::vector<QByteArray> files;
    for (const char *format : {"png", "jpeg", "bmp", "webp"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (sample.save(&buffer, format))
            files.push_back(bytes);
    }
    files.push_back(QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="));
    // Off the main thread, where the reader refuses to wait for its budget.
    std::thread([&files] {
        for (const QByteArray &file : files) {
            QBuffer buffer;
            buffer.setData(file);
            buffer.open(QIODevice::ReadOnly);
            (void)read(buffer, [](QSize) { return Bound{QSize(2, 2), Qt::IgnoreAspectRatio, 2}; });
        }
    }).join();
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
    (void)QImageReader::supportedImageFormats();
    warmUp();
    Workers workers(Wire::kDecodesAtOnce);
    startScalingThreads();
    if (!limitMemory()) {
        std::fprintf(stderr, "⚠️ 图片解码进程无法限制内存\n");
        return 1;
    }
    if (!DecoderConfinement::confine()) {
        std::fprintf(stderr, "⚠️ 图片解码进程无法限制系统调用\n");
        return 1;
    }
    char frame[Wire::kRequestBytes];
    for (;;) {
        std::vector<int> descriptors;
        if (!receive(frame, Wire::kFrameHeaderBytes, descriptors))
            _exit(0); // the application closed its end
        if (!Wire::isRequestHeader(frame)
            || !receive(frame + Wire::kFrameHeaderBytes, Wire::kRequestBytes - Wire::kFrameHeaderBytes, descriptors))
            _exit(2);
        const std::optional<Wire::Request> request = Wire::decodeRequest(frame + Wire::kFrameHeaderBytes);
        if (!request || descriptors.size() != 1)
            _exit(2);
        workers.add(Task{*request, descriptors.front()});
    }
}
