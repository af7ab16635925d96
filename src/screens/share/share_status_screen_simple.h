#pragma once

#include <QPointer>
#include <QWidget>

#include "share/share_status_screen_simple_state.h"

class QLabel;
class QVariantAnimation;
class StatusGlyph;

// Shown instead of the first page when a share started the application: the
// sender's progress and its outcome. No buttons; it never navigates.
class ShareStatusScreenSimple : public QWidget
{
    Q_OBJECT
public:
    // services: how the share is sent and where its end is told.
    explicit ShareStatusScreenSimple(ShareStatusScreenSimpleState::Services services, QWidget *parent = nullptr);
    ~ShareStatusScreenSimple() override;

    ShareStatusScreenSimpleState *state() const { return m_state; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }

protected:
    bool event(QEvent *event) override;

private:
    void redraw();
    void watchNavigator();

    ShareStatusScreenSimpleState *m_state;
    StatusGlyph *m_icon;
    QLabel *m_title;
    QLabel *m_detail;
    QVariantAnimation *m_rotation;
    bool m_watching = false;
};
