/*
 * Keeps a record of the environment variables the application sets for itself, so that a child
 * process can be given the values from before. Setting a variable writes the record and the
 * process environment under one mutex; building a child's environment copies the current one and
 * undoes the recorded changes that still hold.
 */
#include "platform/child_environment.h"

#include "platform/app_lifecycle.h"

#include <QHash>
#include <QMutex>
#include <QProcess>
#include <optional>

namespace {

struct OwnVariable {
    QByteArray value;                // what the application set
    std::optional<QByteArray> before; // what it replaced; none when unset
};

struct OwnVariables {
    QMutex mutex;
    QHash<QString, OwnVariable> byName;
};

OwnVariables &ownVariables()
{
    static OwnVariables variables;
    return variables;
}

} // namespace

void setOwnEnvironmentVariable(const char *name, const QByteArray &value)
{
    OwnVariables &own = ownVariables();
    const QMutexLocker lock(&own.mutex);
    const QString key = QString::fromLocal8Bit(name);
    std::optional<QByteArray> before;
    // With the user's X replaced by A and then by B, the record still says X. If someone else puts
    // Y there after A, Y becomes what children get once B is set.
    if (const auto set = own.byName.constFind(key); set != own.byName.cend() && qgetenv(name) == set->value)
        before = set->before; // set again: what the user had stays what children get
    else if (qEnvironmentVariableIsSet(name))
        before = qgetenv(name);
    own.byName.insert(key, OwnVariable{value, before});
    qputenv(name, value);
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    OwnVariables &own = ownVariables();
    const QMutexLocker lock(&own.mutex);
    for (auto it = own.byName.cbegin(); it != own.byName.cend(); ++it) {
        if (!environment.contains(it.key()) || environment.value(it.key()).toLocal8Bit() != it->value)
            continue;
        if (it->before)
            environment.insert(it.key(), QString::fromLocal8Bit(*it->before));
        else
            environment.remove(it.key());
    }
    return environment;
}

void useChildEnvironment(QProcess &process)
{
    process.setProcessEnvironment(childEnvironment());
    QuitSignals::unblockInChild(process);
}
