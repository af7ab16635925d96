/*
 * A plain QObject under the given parent; dispose does nothing.
 */
#include "providers/memory_provider.h"

MemoryProvider::MemoryProvider(QObject *parent) : QObject(parent) {}

void MemoryProvider::dispose() {}
