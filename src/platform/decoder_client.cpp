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
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_environment.h"

using ImageDecoding::Decoded;
namespace Wire = ImageDecoding::Wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kProgramName[] = "parvela-decoder";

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

struct Job {
    Wire::Request request;
    std::shared_ptr<QPromise<Decoded>> promise;
    bool alone = false; // tried again after a helper failed with others in flight
    Clock::time_point sent;
    ImageDecoding::Wanted wanted;

    bool abandoned() const { return wanted && !wanted->load(); }
};

const QString kNotWanted = QStringLiteral("no longer wanted");

void finish(Job &job, Decoded decoded)
{
    job.promise->addResult(std::move(decoded));
    job.promise->finish();
}

void fail(Job &job, const QString &why)
{
    finish(job, Decoded{QImage(), QSize(), why});
}

// What the reply now being read goes into.
struct Incoming {
    QByteArray head = QByteArray(Wire::kReplyHeadBytes, Qt::Uninitialized);
    qint64 headRead = 0;
    std::optional<Wire::ReplyHead> reply;
    QImage image;       // the pixels, read straight into it
    bool discard = false; // or read past: nobody wants them any more
    QByteArray error;   // or the error text
    qint64 bodyRead = 0;
};

struct Helper {
    pid_t pid = -1;
    int fd = -1; // a socket: requests out, replies in
    // The request being written: its head, then its payload as it is.
    QByteArray outgoing;
    QByteArray payload;
    qint64 written = 0;

    qint64 outgoingBytes() const { return outgoing.size() + payload.size(); }
    Incoming incoming;
    Clock::time_point progress;
};

} // namespace

struct DecoderClient::State {
    QString program;
    mutable std::mutex mutex;
    std::deque<Job> queue;
    std::map<quint64, Job> inFlight; // by id; touched by the client's thread only
    quint64 nextId = 1;
    std::atomic<int> underWay{0};
    bool stopping = false;
    pid_t runningPid = -1; // for processIds()
    int wake = -1;
    std::thread thread;
    Helper helper;
    bool spawnFailedSaid = false;
    QByteArray scratch; // what unwanted pixels are read into

    void run();
    void dispatch();
    bool spawn();
    void helperFailed(const char *why);
    QString endHelper();
    bool readReplies();
    bool writeRequests();
    bool completeReply();
    int pollTimeoutMs() const;
};

DecoderClient::DecoderClient(QString program) : d(std::make_unique<State>())
{
    d->program = program.isEmpty() ? defaultProgram() : std::move(program);
    d->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->thread = std::thread([state = d.get()] { state->run(); });
}

DecoderClient::~DecoderClient()
{
    stop();
    if (d->wake >= 0)
        close(d->wake);
}

DecoderClient &DecoderClient::process()
{
    static DecoderClient client;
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

QFuture<Decoded> DecoderClient::submit(Wire::Request request, ImageDecoding::Wanted wanted)
{
    auto promise = std::make_shared<QPromise<Decoded>>();
    promise->start();
    QFuture<Decoded> future = promise->future();
    {
        const std::lock_guard lock(d->mutex);
        if (!d->stopping) {
            request.id = d->nextId++;
            promise->future().then(QtFuture::Launch::Sync, [state = d.get()](const Decoded &) { --state->underWay; });
            ++d->underWay;
            d->queue.push_back(Job{std::move(request), promise, false, {}, std::move(wanted)});
            promise.reset();
        }
    }
    if (promise) {
        promise->addResult(Decoded{QImage(), QSize(), QStringLiteral("the application is closing")});
        promise->finish();
        return future;
    }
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
                fail(job, QStringLiteral("the application is closing"));
            inFlight.clear();
            const std::lock_guard lock(mutex);
            for (Job &job : queue)
                fail(job, QStringLiteral("the application is closing"));
            queue.clear();
            return;
        }
        dispatch();
        pollfd fds[2] = {{wake, POLLIN, 0}, {helper.fd, 0, 0}};
        if (helper.fd >= 0)
            fds[1].events = POLLIN | (helper.written < helper.outgoingBytes() ? POLLOUT : 0);
        const int ready = poll(fds, helper.fd >= 0 ? 2 : 1, pollTimeoutMs());
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fds[0].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = read(wake, &count, sizeof count);
        }
        if (helper.fd >= 0 && ready > 0) {
            const short events = fds[1].revents;
            if ((events & POLLOUT) && !writeRequests()) {
                helperFailed("stopped taking requests");
                continue;
            }
            if ((events & (POLLIN | POLLHUP | POLLERR)) && !readReplies()) {
                helperFailed(helper.incoming.reply || helper.incoming.headRead ? "sent what is no reply"
                                                                                : "ended");
                continue;
            }
        }
        if (!inFlight.empty()) {
            const Clock::time_point now = Clock::now();
            Clock::time_point oldest = now;
            for (const auto &[id, job] : inFlight)
                oldest = std::min(oldest, job.sent);
            if (now - helper.progress > kHang || now - oldest > 4 * kHang)
                helperFailed("made no progress");
        }
    }
}

int DecoderClient::State::pollTimeoutMs() const
{
    if (inFlight.empty())
        return -1;
    const auto left = helper.progress + kHang - Clock::now();
    return int(std::clamp<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1, 1,
                                  kHang.count()));
}

// Hands the helper what it may take now: up to kInFlight requests, or one
// that is to be tried alone once nothing else is in flight.
void DecoderClient::State::dispatch()
{
    while (helper.pid < 0 || helper.written >= helper.outgoingBytes()) {
        Job job;
        {
            const std::lock_guard lock(mutex);
            if (queue.empty())
                return;
            const bool aloneRunning =
                std::any_of(inFlight.begin(), inFlight.end(), [](const auto &entry) { return entry.second.alone; });
            if (aloneRunning || int(inFlight.size()) >= kInFlight || (queue.front().alone && !inFlight.empty()))
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        if (job.abandoned()) {
            fail(job, kNotWanted);
            continue;
        }
        if (helper.pid < 0 && !spawn()) {
            fail(job, QStringLiteral("the decoding helper cannot be started"));
            continue;
        }
        if (inFlight.empty())
            helper.progress = Clock::now();
        job.sent = Clock::now();
        helper.outgoing = Wire::encodeHead(job.request);
        helper.payload = job.request.payload; // shared, not copied; kept for a second try
        helper.written = 0;
        const quint64 id = job.request.id;
        inFlight.emplace(id, std::move(job));
        if (!writeRequests()) {
            helperFailed("stopped taking requests");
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
        spawnFailedSaid = true;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none); // this process blocks the quit signals for its own reader
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const QByteArray path = QFile::encodeName(program);
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    const QStringList environment = childEnvironment().toStringList();
    std::vector<QByteArray> entries;
    entries.reserve(environment.size());
    for (const QString &entry : environment)
        entries.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pair[1]);
    if (spawned != 0) {
        close(pair[0]);
        if (!spawnFailedSaid)
            std::fprintf(stderr, "⚠️ 无法启动图片解码进程: %s (%s)\n", qPrintable(program), std::strerror(spawned));
        spawnFailedSaid = true;
        return false;
    }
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

// The helper is gone or no longer to be believed. What it was decoding
// alone is not decoded; what it was decoding with others is tried again,
// each alone, once.
void DecoderClient::State::helperFailed(const char *why)
{
    const bool hung = std::strcmp(why, "made no progress") == 0;
    if (hung && helper.pid > 0)
        kill(helper.pid, SIGKILL); // no moment given to one that hangs
    const QString how = endHelper();
    std::vector<Job> failed;
    for (auto &[id, job] : inFlight)
        failed.push_back(std::move(job));
    inFlight.clear();
    if (failed.empty())
        return; // started again when it is next needed
    const char *what = hung ? "无响应" : std::strcmp(why, "sent what is no reply") == 0 ? "的回复无效" : "已退出";
    std::fprintf(stderr, "⚠️ 图片解码进程%s (%s)，将重新启动\n", what, qPrintable(how));
    const QString reason = QStringLiteral("the decoding helper %1").arg(QLatin1String(why));
    const std::lock_guard lock(mutex);
    if (failed.size() == 1) {
        // The picture it died of: the same picture waiting to be tried
        // again alone would only end the next helper too.
        const Job &culprit = failed.front();
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->alone && it->request.source == culprit.request.source
                && it->request.payload == culprit.request.payload) {
                fail(*it, reason);
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        fail(failed.front(), reason);
        return;
    }
    std::vector<Job> again;
    for (Job &job : failed) {
        if (job.alone) {
            fail(job, reason);
        } else {
            job.alone = true;
            again.push_back(std::move(job));
        }
    }
    for (auto it = again.rbegin(); it != again.rend(); ++it)
        queue.push_front(std::move(*it));
}

bool DecoderClient::State::writeRequests()
{
    while (helper.written < helper.outgoingBytes()) {
        const bool inHead = helper.written < helper.outgoing.size();
        const QByteArray &part = inHead ? helper.outgoing : helper.payload;
        const qint64 at = inHead ? helper.written : helper.written - helper.outgoing.size();
        const ssize_t n = send(helper.fd, part.constData() + at, size_t(part.size() - at), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        helper.written += n;
    }
    helper.outgoing = QByteArray();
    helper.payload = QByteArray();
    helper.written = 0;
    return true;
}

bool DecoderClient::State::readReplies()
{
    for (;;) {
        Incoming &in = helper.incoming;
        char *into = nullptr;
        qint64 wanted = 0;
        if (!in.reply) {
            into = in.head.data() + in.headRead;
            wanted = Wire::kReplyHeadBytes - in.headRead;
        } else if (in.reply->decoded) {
            into = in.discard ? scratch.data() : reinterpret_cast<char *>(in.image.bits()) + in.bodyRead;
            wanted = in.reply->pixelBytes() - in.bodyRead;
            if (in.discard)
                wanted = std::min<qint64>(wanted, scratch.size());
        } else {
            into = in.error.data() + in.bodyRead;
            wanted = in.reply->errorBytes - in.bodyRead;
        }
        if (wanted > 0) {
            const ssize_t n = recv(helper.fd, into, size_t(std::min<qint64>(wanted, qint64(1) << 20)), 0);
            if (n == 0)
                return false;
            if (n < 0)
                return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
            helper.progress = Clock::now();
            (in.reply ? in.bodyRead : in.headRead) += n;
            if (n < wanted || (in.discard && in.bodyRead < in.reply->pixelBytes()))
                continue;
        }
        if (!in.reply) {
            in.reply = Wire::decodeReplyHead(in.head.constData());
            if (!in.reply || !inFlight.count(in.reply->id))
                return false;
            const Job &job = inFlight.at(in.reply->id);
            if (in.reply->decoded) {
                // Within what was asked: no larger than the bound gives for
                // the size the helper says the picture has.
                const ImageDecoding::Bound bound =
                    ImageDecoding::boundFor(job.request.rule, job.request.bound, in.reply->full);
                const QSize most = ImageDecoding::decodedSize(in.reply->full, bound);
                if (in.reply->size.width() > most.width() || in.reply->size.height() > most.height())
                    return false;
                if (job.abandoned()) {
                    in.discard = true;
                    if (scratch.isEmpty())
                        scratch = QByteArray(qsizetype(1) << 20, Qt::Uninitialized);
                    continue;
                }
                in.image = QImage(in.reply->size, in.reply->format);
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
    Decoded decoded;
    if (in.discard) {
        decoded.error = kNotWanted;
    } else if (in.reply->decoded) {
        decoded.image = std::move(in.image);
        decoded.full = in.reply->full;
    } else {
        // The helper's own words, kept to a line of plain text.
        QString text = QString::fromUtf8(in.error).simplified();
        text.removeIf([](QChar c) { return !c.isPrint(); });
        decoded.error = text.isEmpty() ? QStringLiteral("not decoded") : text;
    }
    finish(found->second, std::move(decoded));
    inFlight.erase(found);
    helper.incoming = Incoming{};
    return true;
}
