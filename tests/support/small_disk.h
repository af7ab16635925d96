#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// A file system of its own that a test fills and frees: a tmpfs of a given
// size, mounted in a mount namespace private to the test process, so nothing
// of it is seen outside and it goes with the process even when the test is
// killed. Where the process may not make one (no privileges, no user
// namespaces), available() is false and the tests that need it skip.
class SmallDisk
{
public:
    // First thing in main, while the process has one thread: the namespace
    // is the process's only when no other thread exists yet.
    static void enterPrivateMounts();
    static bool available();
    // Why not, when not.
    static QString unavailableReason();

    // Mounted over at (an existing folder, whose content it hides for as
    // long as it lives), else over a temporary folder of its own.
    explicit SmallDisk(qint64 bytes, const QString &at = QString());
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_path; }

    // Fills the disk with a file of its own until no more than about leave
    // bytes (rounded to pages) are free; gives what is free then.
    qint64 fill(qint64 leave = 0);
    // Space back: the filler is removed.
    void release();
    qint64 freeBytes() const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
};

// QTEST_GUILESS_MAIN, with the private mounts entered first.
#define SMALL_DISK_TEST_MAIN(TestObject)                                                                               \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        SmallDisk::enterPrivateMounts();                                                                               \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
