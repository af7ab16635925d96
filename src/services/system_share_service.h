#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>

#include "models/shared_content.h"

// Content shared into the application: the share channel and the
// application's URL scheme.
class SystemShareService : public QObject
{
    Q_OBJECT
public:
    explicit SystemShareService(QObject *parent = nullptr);
    static SystemShareService &instance();

    // Never raises. Called once by the background initialisation.
    QCoro::Task<> initialize();
    // Hands content still waiting in the share channel to onSharedContent.
    // Never raises.
    QCoro::Task<> handleAndroidIntent();

    // The callback for each accepted piece of content; setting it replaces the
    // one held before, and content is dropped while none is set.
    using SharedContentCallback = std::function<void(const SharedContent &)>;
    void setOnSharedContent(SharedContentCallback callback);
    const SharedContentCallback &onSharedContent() const { return m_onSharedContent; }

private:
    SharedContentCallback m_onSharedContent;
};
