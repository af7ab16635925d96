#pragma once

#include <QObject>

// The memory space's state holder at the root. It will own the memory
// service's client; no screen reads it.
class MemoryProvider : public QObject
{
    Q_OBJECT
public:
    explicit MemoryProvider(QObject *parent = nullptr);
    void dispose();

Q_SIGNALS:
    void changed();
};
