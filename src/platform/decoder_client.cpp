/*
 * Decodes pictures in a separate helper process and gives the caller a future for the result.
 * submit() queues a job and wakes one thread through an eventfd; that thread starts the helper,
 * sends it requests with the picture's descriptor over a socket, and reads the replies straight
 * into images. When the helper fails, its jobs go back to the front of the queue or are failed
 * with a reason. The mutex guards the queue, the next id, the stop flag and the pid shown to other
 * threads; the helper's state and the jobs in flight belong to the thread alone.
 */
#include "platform/decoder_client.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/app_lifecycle.h"
#include "platform/child_environment.h"
#include "platform/picture_reading.h"

using ImageDecoding::Fault;
using ImageDecoding::Picture;
namespace Wire = ImageDecoding::Wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kProgramName[] = "parvela-decoder";

// A helper beside the application's executable wins over the path built in, which is returned
// unchecked. An empty result makes spawn() fail.
QString defaultProgram()
{
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgramName);
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
#ifdef PARVELA_DECODER_PATH
    return QStringLiteral(PARVELA_DECODER_PATH);
#else
    return QString();
#endif
}

// An open descriptor, closed with its owner.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // Without this test, assigning an object to itself would close the descriptor and then
        // take back -1.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
};

// One request with all that is needed to try it again. It moves from the queue to inFlight and,
// when a helper fails, may move back; its open descriptor moves with it.
struct Job {
    DecoderClient::Source source;
    Wire::Request request;
    std::shared_ptr<QPromise<Picture>> promise;
    ImageDecoding::Wanted wanted;
    bool alone = false; // decoded with nothing else in flight
    int lonelyEnds = 0; // helpers that ended while it was decoded alone
    Descriptor picture; // opened when first handed over, kept for another try
    Clock::time_point sent;

    // A job that came without a wanted flag cannot be abandoned.
    bool abandoned() const { return wanted && !wanted->load(); }
    // A path is compared as text, whatever the two requests ask for. Two empty paths say nothing,
    // so pictures from memory are compared by their bytes.
    bool sameSource(const Job &other) const
    {
        return source.path == other.source.path && (!source.path.isEmpty() || source.bytes == other.source.bytes);
    }
};

const QString kNotWanted = QStringLiteral("no longer wanted");
const QString kClosing = QStringLiteral("the application is closing");

void finish(Job &job, Picture picture)
{
    job.promise->addResult(std::move(picture));
    job.promise->finish();
}

void fail(Job &job, Fault fault, const QString &why)
{
    finish(job, Picture{QImage(), QSize(), why, fault});
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What the helper reads the picture from: the file opened here for reading
// (a file only: opening a FIFO would hold this thread), or the bytes in a
// sealed memory file. Something on failure.
std::optional<Picture> openPicture(Job &job)
{
    const auto refused = [](Fault fault, QString why) { return Picture{QImage(), QSize(), std::move(why), fault}; };
    // A later try reuses the descriptor, so it gets the file opened first even when another now
    // lies at the path.
    if (!job.picture) {
        if (!job.source.path.isEmpty()) {
            const QByteArray path = QFile::encodeName(job.source.path);
            // O_NONBLOCK lets the open of a FIFO return, so that the type check below can refuse
            // it; O_NOCTTY keeps a terminal from becoming the controlling one.
            Descriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (!file)
                return refused(Fault::Elsewhere, errnoText(errno));
            // Asking the open descriptor, not the path, checks the very file that will be handed
            // over.
            struct stat info {};
            if (::fstat(file.get(), &info) != 0)
                return refused(Fault::Elsewhere, errnoText(errno));
            if (!S_ISREG(info.st_mode))
                return refused(Fault::File, QStringLiteral("not a file"));
            ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
            job.picture = std::move(file);
        } else {
            // MFD_ALLOW_SEALING is needed for the seals below. They come after the bytes, because
            // F_SEAL_WRITE would refuse the write; once they hold, neither content nor size can
            // change under the helper.
            Descriptor memory(::memfd_create("parvela-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
            if (!memory || !ImageDecoding::Wire::writeAll(memory.get(), job.source.bytes.constData(), job.source.bytes.size()))
                return refused(Fault::Elsewhere, errnoText(errno));
            ::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
            job.picture = std::move(memory);
        }
    }
    // The helper shares this descriptor's offset: every try reads from the start.
    if (::lseek(job.picture.get(), 0, SEEK_SET) != 0)
        return refused(Fault::Elsewhere, errnoText(errno));
    return std::nullopt;
}

// The frame's first bytes with the descriptor beside them.
ssize_t sendWithDescriptor(int socket, const char *bytes, size_t length, int descriptor)
{
    iovec part{const_cast<char *>(bytes), length};
    // The buffer is used as a cmsghdr, hence the alignment. CMSG_SPACE counts the padding at the
    // end and CMSG_LEN does not: with a 16-byte header and a 4-byte int that is 24 against 20 on
    // 64-bit Linux.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here; a SIGPIPE would by default end the
    // application. On success the kernel has duplicated the descriptor, and the caller's own stays
    // open.
    return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

// What the reply now being read goes into.
struct Incoming {
    QByteArray head = QByteArray(Wire::kReplyHeadBytes, Qt::Uninitialized);
    qint64 headRead = 0;
    std::optional<Wire::ReplyHead> reply;
    QImage image;       // the pixels, read straight into it
    bool discard = false; // or read past: nobody wants them any more
    QByteArray error;   // or the error text
    // Counts pixel bytes or error bytes, whichever the head announced, those read past included.
    qint64 bodyRead = 0;
};

// The thread's view of one helper process. Assigning a fresh Helper{} merely forgets it, so
// endHelper() closes the socket and waits for the process before doing so.
struct Helper {
    pid_t pid = -1;
    int fd = -1; // a socket: requests out, replies in
    QByteArray outgoing; // the request being written
    qint64 written = 0;
    // A borrowed number: the job in inFlight owns the descriptor and keeps it open until it is
    // sent.
    int passing = -1; // the descriptor that goes with its first byte, until sent
    Incoming incoming;
    // When reply bytes last came in, or when the helper was started or given a request while idle;
    // kHang counts from here.
    Clock::time_point progress;
};

// Why a helper is given up.
enum class Ending { Ended, Garbled, Silent, Overdue };

} // namespace

struct DecoderClient::State {
    QString program;
    // Made once, on the thread that makes the client: what the helper starts with.
    std::vector<QByteArray> environment;
    // Points into the buffers of environment, which therefore must not change once the constructor
    // has filled this.
    std::vector<char *> envp;
    sigset_t signalMask;
    mutable std::mutex mutex;
    std::deque<Job> queue;
    std::map<quint64, Job> inFlight; // by id; touched by the client's thread only
    quint64 nextId = 1;
    std::atomic<int> underWay{0};
    bool stopping = false;
    // A copy of helper.pid under the mutex, as helper itself may be read by the client's thread
    // alone.
    pid_t runningPid = -1; // for processIds()
    int wake = -1;
    std::thread thread;
    Helper helper;
    bool spawnFailedSaid = false;
    QByteArray scratch; // what unwanted pixels are read into

    void run();
    void dispatch();
    bool spawn();
    void helperFailed(Ending how);
    QString endHelper();
    bool readReplies();
    bool writeRequests();
    bool completeReply();
    int pollTimeoutMs() const;
};

DecoderClient::DecoderClient(QString program) : d(std::make_unique<State>())
{
    d->program = program.isEmpty() ? defaultProgram() : std::move(program);
    for (const QString &entry : childEnvironment().toStringList())
        d->environment.push_back(entry.toLocal8Bit());
    // A second pass takes the pointers, when the list has its final size; the null after them ends
    // the array as posix_spawn() expects.
    for (QByteArray &entry : d->environment)
        d->envp.push_back(entry.data());
    d->envp.push_back(nullptr);
    d->signalMask = QuitSignals::childSignalMask();
    d->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because the thread reads the fields set above without the mutex. It holds a
    // plain pointer to the state, so it must be joined before the state goes.
    d->thread = std::thread([state = d.get()] { state->run(); });
}

DecoderClient::~DecoderClient()
{
    // The thread polls wake until it ends, so the descriptor is closed after the join.
    stop();
    if (d->wake >= 0)
        close(d->wake);
}

DecoderClient &DecoderClient::process()
{
    static DecoderClient client;
    // Runs at the first call, which decides: with no application object yet, no routine is
    // registered and the helper ends with the static client.
    static const bool stopsWithTheApplication = [] {
        // The helper ends with the application object, not in static
        // destruction where Qt's globals may be gone.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { client.stop(); });
        return true;
    }();
    (void)stopsWithTheApplication;
    return client;
}

QFuture<Picture> DecoderClient::submit(Source source, Wire::Request request, ImageDecoding::Wanted wanted)
{
    auto promise = std::make_shared<QPromise<Picture>>();
    promise->start();
    QFuture<Picture> future = promise->future();
    std::optional<Picture> refused;
    // Pictures from memory are measured here, before they take a place in the queue; one given by
    // path is not. A refusal still gives a finished future that holds the reason.
    if (source.path.isEmpty() && source.bytes.size() > ImageDecoding::kBudgetBytes)
        refused = Picture{QImage(), QSize(), QStringLiteral("too large to decode"), Fault::File};
    {
        const std::lock_guard lock(d->mutex);
        if (d->stopping)
            refused = Picture{QImage(), QSize(), kClosing, Fault::Elsewhere};
        if (!refused) {
            // Replaces whatever id the caller left in the request. Replies are matched to jobs by
            // this number, so it must differ between jobs.
            request.id = d->nextId++;
            promise->future().then(QtFuture::Launch::Sync, [state = d.get()](const Picture &) { --state->underWay; });
            ++d->underWay;
            Job job;
            job.source = std::move(source);
            job.request = request;
            job.promise = std::move(promise);
            job.wanted = std::move(wanted);
            d->queue.push_back(std::move(job));
        }
    }
    // The promise is moved into a job only when nothing was refused, so it is still here to be
    // finished.
    if (refused) {
        promise->addResult(std::move(*refused));
        promise->finish();
        return future;
    }
    // The job is queued before the wake-up, so the thread finds it when it looks. An eventfd adds
    // up what is written: several submissions before the thread wakes cost it one round. A write
    // refused because the counter is full loses nothing, as the descriptor is readable then.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = write(d->wake, &one, sizeof one);
    return future;
}

int DecoderClient::underWay() const
{
    return d->underWay.load();
}

QList<qint64> DecoderClient::processIds() const
{
    const std::lock_guard lock(d->mutex);
    return d->runningPid > 0 ? QList<qint64>{d->runningPid} : QList<qint64>();
}

void DecoderClient::stop()
{
    {
        const std::lock_guard lock(d->mutex);
        if (d->stopping)
            return;
        // Set under the lock that submit() queues under: a job is either in the queue before this,
        // and run() fails it on its way out, or it is refused.
        d->stopping = true;
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = write(d->wake, &one, sizeof one);
    if (d->thread.joinable())
        d->thread.join();
}

void DecoderClient::State::run()
{
    for (;;) {
        bool stop = false;
        {
            const std::lock_guard lock(mutex);
            stop = stopping;
        }
        if (stop) {
            endHelper();
            for (auto &[id, job] : inFlight)
                fail(job, Fault::Elsewhere, kClosing);
            inFlight.clear();
            // Holds back submit() while the queue is emptied. It is taken after endHelper(), which
            // locks the same mutex.
            const std::lock_guard lock(mutex);
            for (Job &job : queue)
                fail(job, Fault::Elsewhere, kClosing);
            queue.clear();
            return;
        }
        dispatch();
        // Filled after dispatch(), which may have started or ended a helper and so changed
        // helper.fd.
        pollfd fds[2] = {{wake, POLLIN, 0}, {helper.fd, 0, 0}};
        // Asks for POLLOUT just while part of a request is unsent; a socket with room is writable
        // at once, and the loop would spin.
        if (helper.fd >= 0)
            fds[1].events = POLLIN | (helper.written < helper.outgoing.size() ? POLLOUT : 0);
        const int ready = poll(fds, helper.fd >= 0 ? 2 : 1, pollTimeoutMs());
        // Keeps a poll() that goes on failing from turning the loop into a busy one.
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to zero; left unread, it would make every later poll()
            // return at once.
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = read(wake, &count, sizeof count);
        }
        if (helper.fd >= 0 && ready > 0) {
            const short events = fds[1].revents;
            if ((events & POLLOUT) && !writeRequests()) {
                helperFailed(Ending::Ended);
                // The events were those of the helper that has just been ended, so the rest of the
                // round does not apply.
                continue;
            }
            if ((events & (POLLIN | POLLHUP | POLLERR)) && !readReplies()) {
                // An end between two replies is a plain exit. Once part of a head has arrived, the
                // reply was cut short or refused, and the helper counts as garbled.
                helperFailed(helper.incoming.reply || helper.incoming.headRead ? Ending::Garbled : Ending::Ended);
                continue;
            }
        }
        if (!inFlight.empty()) {
            const Clock::time_point now = Clock::now();
            Clock::time_point oldest = now;
            for (const auto &[id, job] : inFlight)
                oldest = std::min(oldest, job.sent);
            // Two limits are needed: bytes of any kind renew progress, so a helper that keeps
            // reporting it is working is not silent, yet its oldest request still runs into
            // kRequestLimit.
            if (now - helper.progress > kHang)
                helperFailed(Ending::Silent);
            else if (now - oldest > kRequestLimit)
                helperFailed(Ending::Overdue);
        }
    }
}

// Until the helper has been silent for kHang, or the oldest request is overdue.
int DecoderClient::State::pollTimeoutMs() const
{
    // Waits without limit; a submission or stop() ends the wait through wake.
    if (inFlight.empty())
        return -1;
    Clock::time_point due = helper.progress + kHang;
    for (const auto &[id, job] : inFlight)
        due = std::min(due, job.sent + kRequestLimit);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    // The cast drops fractions, so 1 ms is added: with 2.4 ms left it gives 2, and poll() would
    // return too early. A time already past, say -5, becomes 1, since a negative timeout would
    // mean waiting without limit.
    return int(std::clamp<qint64>(left + 1, 1, kHang.count()));
}

// Hands the helper what it may take now: up to kInFlight requests, or one
// that is to be tried alone once nothing else is in flight.
void DecoderClient::State::dispatch()
{
    // outgoing holds one request, so the next job waits until the last one is wholly written.
    while (helper.written >= helper.outgoing.size()) {
        Job job;
        {
            const std::lock_guard lock(mutex);
            if (queue.empty())
                return;
            // A job marked alone shares the helper with nothing: no other joins while it runs, and
            // at the front of the queue it waits for those in flight, holding back the jobs behind
            // it.
            const bool aloneRunning =
                std::any_of(inFlight.begin(), inFlight.end(), [](const auto &entry) { return entry.second.alone; });
            if (aloneRunning || int(inFlight.size()) >= kInFlight || (queue.front().alone && !inFlight.empty()))
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        if (job.abandoned()) {
            fail(job, Fault::Elsewhere, kNotWanted);
            continue;
        }
        if (std::optional<Picture> refused = openPicture(job)) {
            finish(job, std::move(*refused));
            continue;
        }
        // The helper is started when a job first needs it, and again after it has ended. A failed
        // start fails this job alone; the next one tries again.
        if (helper.pid < 0 && !spawn()) {
            fail(job, Fault::Elsewhere, QStringLiteral("the decoding helper cannot be started"));
            continue;
        }
        // After an idle spell longer than kHang the old time would make the helper look silent as
        // soon as it got this request.
        if (inFlight.empty())
            helper.progress = Clock::now();
        job.sent = Clock::now();
        helper.outgoing = Wire::encode(job.request);
        helper.written = 0;
        helper.passing = job.picture.get();
        const quint64 id = job.request.id;
        // Entered before the first byte is sent, so that helperFailed() finds the job when the
        // write fails.
        inFlight.emplace(id, std::move(job));
        if (!writeRequests()) {
            helperFailed(Ending::Ended);
            return;
        }
        if (inFlight.at(id).alone)
            return;
    }
}

bool DecoderClient::State::spawn()
{
    int pair[2];
    if (program.isEmpty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (!spawnFailedSaid)
            std::fprintf(stderr, "⚠️ 无法启动图片解码进程: %s\n", qPrintable(program));
        // Said once per client: every job waiting in the queue repeats the attempt.
        spawnFailedSaid = true;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One end of the socket serves as the helper's standard input and output. The copies dup2
    // makes stay open across the exec, while both original ends are close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    // Nothing of the application's but its socket and the console.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child would otherwise inherit the signal mask of this thread.
    posix_spawnattr_setsigmask(&attributes, &signalMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const QByteArray path = QFile::encodeName(program);
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Were this end kept open here, the helper's exit would not show as the end of the stream in
    // recv().
    close(pair[1]);
    // posix_spawn() returns its error and need not set errno.
    if (spawned != 0) {
        close(pair[0]);
        if (!spawnFailedSaid)
            std::fprintf(stderr, "⚠️ 无法启动图片解码进程: %s (%s)\n", qPrintable(program), std::strerror(spawned));
        spawnFailedSaid = true;
        return false;
    }
    // readReplies() reads until nothing is left, which on a blocking socket would hold the thread.
    // The helper's end keeps its own flags and stays blocking.
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    helper = Helper{};
    helper.pid = pid;
    helper.fd = pair[0];
    helper.progress = Clock::now();
    const std::lock_guard lock(mutex);
    runningPid = pid;
    return true;
}

// How the helper ended: by itself, if it has (it is given a moment), or
// killed now.
QString DecoderClient::State::endHelper()
{
    // Closed first, so that a helper reading its input sees the end of it. Up to 20 looks, 5 ms
    // apart, then give it about 100 ms to exit.
    if (helper.fd >= 0)
        close(helper.fd);
    QString how;
    if (helper.pid > 0) {
        int status = 0;
        pid_t ended = 0;
        for (int look = 0; look < 20 && ended == 0; ++look) {
            ended = waitpid(helper.pid, &status, WNOHANG);
            if (ended == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            // The process has not been waited for, so its pid cannot have passed to another. The
            // wait after the kill leaves no zombie.
            kill(helper.pid, SIGKILL);
            while (waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
            }
            how = QStringLiteral("killed");
        } else if (ended > 0) {
            how = WIFSIGNALED(status) ? QStringLiteral("signal %1").arg(WTERMSIG(status))
                                      : QStringLiteral("exit %1").arg(WEXITSTATUS(status));
        }
    }
    helper = Helper{};
    const std::lock_guard lock(mutex);
    runningPid = -1;
    return how;
}

// The helper is gone or no longer to be believed. What it was decoding with
// others is tried again, each alone. What it was decoding alone is tried
// once more in a fresh helper (it may have been killed from outside), and
// only a picture that ends a helper alone twice is held to blame. A helper
// that hung says nothing of its picture.
void DecoderClient::State::helperFailed(Ending how)
{
    const bool hung = how == Ending::Silent || how == Ending::Overdue;
    if (hung && helper.pid > 0)
        kill(helper.pid, SIGKILL); // no moment given to one that hangs
    const QString ended = endHelper();
    std::vector<Job> failed;
    for (auto &[id, job] : inFlight)
        failed.push_back(std::move(job));
    inFlight.clear();
    if (failed.empty())
        return; // started again when it is next needed
    const char *what = hung ? "无响应" : how == Ending::Garbled ? "的回复无效" : "已退出";
    std::fprintf(stderr, "⚠️ 图片解码进程%s (%s)，将重新启动\n", what, qPrintable(ended));
    const QString reason = QStringLiteral("the decoding helper %1")
                               .arg(how == Ending::Silent    ? QStringLiteral("made no progress")
                                    : how == Ending::Overdue ? QStringLiteral("took too long")
                                    : how == Ending::Garbled ? QStringLiteral("sent what is no reply")
                                                             : QStringLiteral("ended"));
    // Locked this late because endHelper() above takes the same mutex, which is not recursive.
    const std::lock_guard lock(mutex);
    // One job in flight counts as decoded alone even when it was not marked so. Its first ending
    // makes lonelyEnds 1 and it is queued again; the second makes it 2 and the picture is blamed.
    // A hang is not retried here, whereas several jobs caught in one go back to the queue.
    if (failed.size() == 1) {
        Job &job = failed.front();
        if (hung) {
            fail(job, Fault::Elsewhere, reason);
        } else if (++job.lonelyEnds < 2) {
            job.alone = true;
            queue.push_front(std::move(job));
        } else {
            // The picture it died of: the same picture waiting its turn
            // would only end the next helper too.
            for (auto it = queue.begin(); it != queue.end();) {
                if (it->sameSource(job)) {
                    fail(*it, Fault::File, reason);
                    it = queue.erase(it);
                } else {
                    ++it;
                }
            }
            fail(job, Fault::File, reason);
        }
        return;
    }
    // Going backwards keeps the order of submission: jobs 4, 5 and 6 are pushed as 6, 5, 4, and 4
    // is next.
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) {
        it->alone = true;
        queue.push_front(std::move(*it));
    }
}

// Sends as much as the socket takes. True also when it is full: the rest stays in outgoing, and
// run() calls again on POLLOUT. False means that the helper cannot be reached.
bool DecoderClient::State::writeRequests()
{
    while (helper.written < helper.outgoing.size()) {
        const char *from = helper.outgoing.constData() + helper.written;
        const size_t length = size_t(helper.outgoing.size() - helper.written);
        const ssize_t n = helper.passing >= 0 ? sendWithDescriptor(helper.fd, from, length, helper.passing)
                                              : send(helper.fd, from, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        // The descriptor went with the first bytes taken; sending it again would give the helper a
        // second one.
        if (n > 0)
            helper.passing = -1;
        helper.written += n;
    }
    helper.outgoing = QByteArray();
    helper.written = 0;
    return true;
}

// Reads a head, then the pixels or error text it announces, and starts over until the socket is
// empty. The place reached is kept in helper.incoming, so a reply may arrive in pieces over many
// calls. False means that the helper must be given up.
bool DecoderClient::State::readReplies()
{
    for (;;) {
        Incoming &in = helper.incoming;
        char *into = nullptr;
        qint64 wanted = 0;
        if (!in.reply) {
            into = in.head.data() + in.headRead;
            wanted = Wire::kReplyHeadBytes - in.headRead;
        } else if (in.reply->decoded()) {
            into = in.discard ? scratch.data() : reinterpret_cast<char *>(in.image.bits()) + in.bodyRead;
            wanted = in.reply->pixelBytes() - in.bodyRead;
            if (in.discard)
                wanted = std::min<qint64>(wanted, scratch.size());
        } else {
            into = in.error.data() + in.bodyRead;
            wanted = in.reply->errorBytes - in.bodyRead;
        }
        // An empty body skips the read: recv() asked for no bytes returns 0, which would be taken
        // for the end of the stream.
        if (wanted > 0) {
            const ssize_t n = recv(helper.fd, into, size_t(std::min<qint64>(wanted, qint64(1) << 20)), 0);
            if (n == 0)
                return false;
            if (n < 0)
                return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
            helper.progress = Clock::now();
            (in.reply ? in.bodyRead : in.headRead) += n;
            // Goes on until the part is whole. Unwanted pixels reuse scratch from its start: 2.5
            // MiB take reads of at most 1, 1 and 0.5 MiB, and bodyRead tells when the last is in.
            if (n < wanted || (in.discard && in.bodyRead < in.reply->pixelBytes()))
                continue;
        }
        if (!in.reply) {
            in.reply = Wire::decodeReplyHead(in.head.constData());
            // A sign of life without a body; receiving it has already renewed progress.
            if (in.reply && in.reply->kind == Wire::Reply::Working) {
                helper.incoming = Incoming{};
                continue;
            }
            if (!in.reply || !inFlight.count(in.reply->id))
                return false;
            const Job &job = inFlight.at(in.reply->id);
            if (in.reply->decoded()) {
                // Within what was asked: no larger than the bound gives for
                // the size the helper says the picture has.
                const ImageDecoding::Bound bound =
                    ImageDecoding::boundFor(job.request.rule, job.request.bound, in.reply->full);
                const QSize most = ImageDecoding::decodedSize(in.reply->full, bound);
                if (in.reply->size.width() > most.width() || in.reply->size.height() > most.height())
                    return false;
                // Even unwanted pixels must be read past, as the next reply follows them in the
                // same stream.
                if (job.abandoned()) {
                    in.discard = true;
                    if (scratch.isEmpty())
                        scratch = QByteArray(qsizetype(1) << 20, Qt::Uninitialized);
                    continue;
                }
                in.image = QImage(in.reply->size, in.reply->format);
                // The pixels arrive as one block without gaps, so the image's lines must have no
                // padding: 100 pixels at 4 bytes have to make lines of exactly 400.
                if (in.image.isNull() || in.image.bytesPerLine() != in.reply->size.width() * 4)
                    return false; // no room here for what was asked
            } else {
                in.error = QByteArray(in.reply->errorBytes, Qt::Uninitialized);
            }
            continue;
        }
        if (!completeReply())
            return false;
    }
}

bool DecoderClient::State::completeReply()
{
    Incoming &in = helper.incoming;
    const auto found = inFlight.find(in.reply->id);
    if (found == inFlight.end())
        return false;
    Job &job = found->second;
    Picture picture;
    if (in.discard) {
        picture = Picture{QImage(), QSize(), kNotWanted, Fault::Elsewhere};
    } else if (in.reply->decoded()) {
        picture.image = std::move(in.image);
        picture.full = in.reply->full;
    } else if (in.reply->kind == Wire::Reply::TryAlone && !job.alone) {
        // Its memory may have been taken by the others: once more, alone.
        job.alone = true;
        {
            const std::lock_guard lock(mutex);
            queue.push_front(std::move(job));
        }
        // The queue owns the job now, and what is left in the map is an emptied shell. A job
        // already alone that gets this reply is failed below instead.
        inFlight.erase(found);
        helper.incoming = Incoming{};
        return true;
    } else {
        // The helper's own words, kept to a line of plain text.
        QString text = QString::fromUtf8(in.error).simplified();
        // Comes after simplified(), which turned line breaks into spaces; the other way round, the
        // words beside them would run together.
        text.removeIf([](QChar c) { return !c.isPrint(); });
        picture.error = text.isEmpty() ? QStringLiteral("not decoded") : text;
        picture.fault = Fault::File;
    }
    // job refers into the map, so it is finished before its entry is erased.
    finish(job, std::move(picture));
    inFlight.erase(found);
    helper.incoming = Incoming{};
    return true;
}
