// The house's rules, read from the sources themselves: a file includes only
// its own room and rooms on lower floors, every room has a floor, and nothing
// below the user interface includes a widget header.
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

struct Room {
    const char *name;
    int floor;
};

// Bottom up. A room may include rooms of lower floors only; rooms on one
// floor stay apart. "." is a file directly in src/ (the entry routine).
constexpr Room kRooms[] = {
    {"platform", 0},                                             // stand-ins for platform facilities
    {"utils", 1},                                                // helpers of no feature
    {"config", 2},       {"l10n", 2},                            // settings, texts
    {"models", 3},                                               // records that cross the disk and the network
    {"net", 4},                                                  // HTTP transport, uploads, downloads
    {"api", 5},          {"storage", 5},                         // the server's REST services; files on disk
    {"realtime", 6},                                             // Socket.IO, sync
    {"providers", 7},                                            // login and group state holders
    {"memory", 8},       {"share", 8},        {"viewer", 8},     // features without widgets
    {"chat", 9},                                                 // the conversation (pins into memory)
    {"home", 10},                                                // the home window's headless parts
    {"theme", 11},                                               // ---- widgets from here up
    {"widgets", 12},                                             // generic widgets and shared dialogs
    {"media_viewer", 13},                                        // opened by the chat and the memory space
    {"chat_screen", 14},                                         // hosted by the home window
    {"screens", 15},                                             // the window's pages
    {"router", 16},      {"app", 17},         {".", 18},
};
constexpr int kFirstUiFloor = 11;

QString sourceRoot()
{
    return QStringLiteral(PARVELA_SOURCE_DIR "/src");
}

QString roomOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : relativePath.left(slash);
}

struct Include {
    QString path;
    bool quoted = false;
    int line = 0;
};

struct Source {
    QString path; // relative to src/
    QList<Include> includes;
};

QList<Source> readSources()
{
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"));
    QList<Source> out;
    const QDir root(sourceRoot());
    QDirIterator it(sourceRoot(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        Source source{root.relativeFilePath(file), {}};
        int line = 0;
        while (!f.atEnd()) {
            ++line;
            const QRegularExpressionMatch m = include.match(QString::fromUtf8(f.readLine()));
            if (m.hasMatch())
                source.includes.append({m.captured(2), m.captured(1) == QLatin1String("\""), line});
        }
        out.append(source);
    }
    return out;
}

QHash<QString, int> floors()
{
    QHash<QString, int> out;
    for (const Room &room : kRooms)
        out.insert(QString::fromLatin1(room.name), room.floor);
    return out;
}

// QtTest cuts long messages: each finding is a line of its own.
QByteArray report(const QStringList &violations)
{
    for (const QString &v : violations)
        qWarning().noquote() << v;
    return QByteArray::number(violations.size()) + " found, listed above";
}

} // namespace

class TestLayering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRoomHasAFloor()
    {
        const QHash<QString, int> floor = floors();
        QStringList missing;
        for (const QString &dir : QDir(sourceRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!floor.contains(dir))
                missing.append(QStringLiteral("src/%1/").arg(dir));
        }
        QVERIFY2(missing.isEmpty(), report(missing).constData());
    }

    void nothingIncludesUpward()
    {
        const QHash<QString, int> floor = floors();
        QStringList violations;
        for (const Source &source : readSources()) {
            const QString from = roomOf(source.path);
            for (const Include &inc : source.includes) {
                if (!inc.quoted || !inc.path.contains(QLatin1Char('/')))
                    continue; // system headers, moc output, generated files
                const QString to = roomOf(inc.path);
                if (to == from || !floor.contains(to) || !floor.contains(from))
                    continue;
                if (floor.value(to) >= floor.value(from))
                    violations.append(QStringLiteral("src/%1:%2 includes %3 (%4 on floor %5 -> %6 on floor %7)")
                                          .arg(source.path)
                                          .arg(inc.line)
                                          .arg(inc.path, from)
                                          .arg(floor.value(from))
                                          .arg(to)
                                          .arg(floor.value(to)));
            }
        }
        QVERIFY2(violations.isEmpty(), report(violations).constData());
    }

    // The core is linked by tests without a widget in sight; a widget header
    // there would pull the widget layer under everything.
    void coreIncludesNoWidgetHeader()
    {
        QSet<QString> widgetHeaders;
        for (const QString &name : QDir(QStringLiteral(PARVELA_QT_WIDGETS_INCLUDE)).entryList(QDir::Files))
            widgetHeaders.insert(name);
        QVERIFY2(widgetHeaders.contains(QStringLiteral("QWidget")), PARVELA_QT_WIDGETS_INCLUDE);
        const QHash<QString, int> floor = floors();
        QStringList violations;
        for (const Source &source : readSources()) {
            if (floor.value(roomOf(source.path), kFirstUiFloor) >= kFirstUiFloor)
                continue;
            for (const Include &inc : source.includes) {
                if (inc.quoted)
                    continue;
                const QString name = inc.path.section(QLatin1Char('/'), -1);
                if (inc.path.startsWith(QLatin1String("QtWidgets/")) || widgetHeaders.contains(name))
                    violations.append(QStringLiteral("src/%1:%2 includes <%3>").arg(source.path).arg(inc.line).arg(inc.path));
            }
        }
        QVERIFY2(violations.isEmpty(), report(violations).constData());
    }
};

QTEST_GUILESS_MAIN(TestLayering)
#include "test_layering.moc"
