#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

class QProcess;

// What the application sets in its own environment is for itself (the
// multimedia backend, say); the processes it starts get the environment it
// was started with. Every process the application starts takes its
// environment from here.

// Sets name to value in this process's environment, and remembers what was
// there before so that children get that.
void setOwnEnvironmentVariable(const char *name, const QByteArray &value);

// This process's environment, with every variable the application set for
// itself put back as it was: unset again, or the user's own value. A value
// changed since by someone else is left as it now is.
QProcessEnvironment childEnvironment();

// Gives the process the children's environment, and the quit signals this
// process blocks for its own handling unblocked again; before start().
void useChildEnvironment(QProcess &process);
