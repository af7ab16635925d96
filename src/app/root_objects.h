#pragma once

#include <QList>
#include <QObject>
#include <functional>

class QWidget;

// The application-wide objects at the root of the window, made lazily: the
// root keeps a factory for each and makes the object when start-up first asks
// for it on behalf of a view. State holders belong to the root and are
// disposed with it; plain objects are process-wide single instances that the
// root only hands out.
class RootObjects : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Holder, Plain };

    explicit RootObjects(QObject *parent = nullptr);
    // Disposes the holders it made, innermost first.
    ~RootObjects() override;

    // Registration order is the nesting order, the first outermost.
    template <class T> void provideHolder(std::function<T *()> factory)
    {
        provide(T::staticMetaObject.className(), Kind::Holder, [factory] { return static_cast<QObject *>(factory()); },
                [](QObject *o) {
                    auto *t = static_cast<T *>(o);
                    t->dispose();
                    delete t;
                });
    }
    template <class T> void providePlain(std::function<T *()> factory)
    {
        provide(T::staticMetaObject.className(), Kind::Plain, [factory] { return static_cast<QObject *>(factory()); });
    }
    // A slot by name, for an object whose class is not linked in (yet). The
    // factory may return null.
    void provide(const QString &name, Kind kind, std::function<QObject *()> factory,
                 std::function<void(QObject *)> disposer = {});

    template <class T> T *get() { return static_cast<T *>(get(QString::fromLatin1(T::staticMetaObject.className()))); }
    QObject *get(const QString &name);

    QStringList names() const;
    Kind kind(const QString &name) const;
    bool isMade(const QString &name) const;

    // The roots above a widget: the nearest ancestor that carries them (see
    // attachTo), else the process-wide current roots.
    static RootObjects *of(const QWidget *widget);
    void attachTo(QWidget *widget);
    static RootObjects *current();
    static void setCurrent(RootObjects *roots);

Q_SIGNALS:
    void made(const QString &name);

private:
    struct Entry {
        QString name;
        Kind kind;
        std::function<QObject *()> factory;
        std::function<void(QObject *)> disposer;
        QObject *object = nullptr;
        bool made = false;
    };
    Entry *find(const QString &name);
    const Entry *find(const QString &name) const;

    QList<Entry> m_entries;
};
