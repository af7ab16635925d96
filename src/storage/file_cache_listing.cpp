/*
 * Finds a cached copy from a message's file name without knowing the key inside the copy's name.
 * The first find() lists the folder once and indexes each name with its key masked; the wanted
 * name is given the same mask and looked up. Files added after that listing are not seen by the
 * same object.
 */
#include "storage/file_cache_listing.h"

#include <QDir>
#include <QDirIterator>

#include "storage/file_hash_map.h"

namespace {

QString mask()
{
    // Eight characters, because storedName() keeps eight of its key; both sides then build equal
    // forms.
    return QString(8, QChar(0x1));
}

// A stored name carries 8 characters of its key, or the whole key where the
// short name was taken.
constexpr qsizetype kKeyLengths[] = {8, 32};

bool keyLike(QStringView part, qsizetype length)
{
    if (part.size() != length)
        return false;
    for (QChar c : part) {
        // The underscore admits FileHashMap's fallback key of size and time, which may begin
        // "1024_170".
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

} // namespace

bool FileCacheListing::mayHold()
{
    if (!m_mayHold)
        m_mayHold = QDirIterator(m_folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).hasNext();
    return *m_mayHold;
}

std::optional<QString> FileCacheListing::find(const QString &fileName)
{
    const QString bare = FileHashMap::safeFileName(fileName);
    list();
    if (m_names.contains(bare))
        return m_folder + QLatin1Char('/') + bare;
    const auto it = m_byForm.constFind(FileHashMap::storedName(bare, mask()));
    if (it == m_byForm.constEnd())
        return std::nullopt;
    return m_folder + QLatin1Char('/') + *it;
}

void FileCacheListing::file(const QString &name, qsizetype keyAt, qsizetype keyLength)
{
    if (keyAt < 1 || name.at(keyAt - 1) != QLatin1Char('_') || !keyLike(QStringView(name).mid(keyAt, keyLength), keyLength))
        return;
    const QString form = name.left(keyAt) + mask() + name.mid(keyAt + keyLength);
    // Names arrive sorted, so the first in name order keeps a form that several copies share.
    if (!m_byForm.contains(form))
        m_byForm.insert(form, name);
}

void FileCacheListing::list()
{
    if (m_listed)
        return;
    m_listed = true;
    const QDir dir(m_folder);
    if (!dir.exists())
        return;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        m_names.insert(name);
        // The key stands before the extension, or at the end of a name without one.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        for (const qsizetype length : kKeyLengths) {
            file(name, name.size() - length, length);
            // In "photo_1a2b3c4d.jpg" the dot is at 14, so the key is tried at 14 - 8 = 6.
            if (dot > 0)
                file(name, dot - length, length);
        }
    }
}
