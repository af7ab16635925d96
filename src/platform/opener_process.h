#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>

// Runs a desktop opener (xdg-open and the like) and reads its exit code: true
// for 0, false for any other or when it cannot start. One still running after
// `limit` is showing what it opened (some run the application in the
// foreground): true, and it is left running.
QCoro::Task<bool> runOpener(QString program, QStringList arguments, std::chrono::milliseconds limit);
