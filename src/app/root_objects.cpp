/*
 * Keeps a list of named objects that are made on first request and disposed of in reverse order.
 * Widgets reach the list through a property on an ancestor, or else through the current instance.
 */
#include "app/root_objects.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {
// Clears itself when the instance is destroyed, so current() then answers null.
QPointer<RootObjects> g_current;
const char kProperty[] = "parvelaRootObjects";
} // namespace

RootObjects::RootObjects(QObject *parent) : QObject(parent)
{
    // The first instance becomes the current one; later ones need setCurrent.
    if (!g_current)
        g_current = this;
}

RootObjects::~RootObjects()
{
    // Backwards, so an object goes before the ones registered ahead of it, which it may still use.
    // Plain objects are only forgotten.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->kind == Kind::Holder && it->object && it->disposer)
            it->disposer(it->object);
        it->object = nullptr;
    }
}

void RootObjects::provide(const QString &name, Kind kind, std::function<QObject *()> factory,
                          std::function<void(QObject *)> disposer)
{
    // Providing a known name again keeps its place in the order and does not reset an object
    // already made.
    if (Entry *e = find(name)) {
        e->kind = kind;
        e->factory = std::move(factory);
        e->disposer = std::move(disposer);
        return;
    }
    m_entries.append(Entry{name, kind, std::move(factory), std::move(disposer)});
}

QObject *RootObjects::get(const QString &name)
{
    Entry *e = find(name);
    if (!e)
        return nullptr;
    if (!e->made) {
        // Set before the factory runs, so neither a null result nor a nested request for the same
        // name runs it again.
        e->made = true;
        e->object = e->factory ? e->factory() : nullptr;
        Q_EMIT made(name);
    }
    return e->object;
}

QStringList RootObjects::names() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << e.name;
    return out;
}

RootObjects::Kind RootObjects::kind(const QString &name) const
{
    const Entry *e = find(name);
    // An unknown name also answers Plain.
    return e ? e->kind : Kind::Plain;
}

bool RootObjects::isMade(const QString &name) const
{
    const Entry *e = find(name);
    return e && e->made;
}

RootObjects *RootObjects::of(const QWidget *widget)
{
    // The nearest marked ancestor wins, starting with the widget itself.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kProperty);
        if (v.isValid())
            if (auto *roots = qobject_cast<RootObjects *>(v.value<QObject *>()))
                return roots;
    }
    return current();
}

void RootObjects::attachTo(QWidget *widget)
{
    widget->setProperty(kProperty, QVariant::fromValue<QObject *>(this));
}

RootObjects *RootObjects::current()
{
    return g_current;
}

void RootObjects::setCurrent(RootObjects *roots)
{
    g_current = roots;
}

RootObjects::Entry *RootObjects::find(const QString &name)
{
    for (Entry &e : m_entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

const RootObjects::Entry *RootObjects::find(const QString &name) const
{
    for (const Entry &e : m_entries)
        if (e.name == name)
            return &e;
    return nullptr;
}
