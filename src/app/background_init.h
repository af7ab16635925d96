#pragma once

#include <QCoro/QCoroTask>

// Brings the services up after the window has started; never raises.
QCoro::Task<> performBackgroundInitialization();
// Asks the share channel whether a share started the application; never raises.
QCoro::Task<> checkShareIntentImmediately();
