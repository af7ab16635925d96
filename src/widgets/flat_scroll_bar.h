#pragma once

#include <QProxyStyle>

class QScrollBar;

// A thin scroll bar without arrows, drawn with opaque fills only. The default
// style's bar, with its gradients and antialiased arrows, cost more than the
// rows it scrolls whenever a message was added.
class FlatScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    static constexpr int kExtent = 10;
    static constexpr int kSliderMin = 36;

    // One style for the whole application, owned by it.
    static FlatScrollBarStyle *shared();
    static void apply(QScrollBar *bar);

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                     const QPoint &pos, const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

private:
    FlatScrollBarStyle();
};
