#include "editor/mytext.h"

#include "core/Util.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

mytext::mytext(QWidget *parent) : QWidget(parent)
{
    // Cleared to whatever lies behind it: the window's background shows through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

void mytext::update(const QString &t)
{
    text = t;
    repaint();  // at once, also outside a paint of the window
}

int mytext::textX() const
{
    if (align == 1)
        return Int(width() - QFontMetricsF(font()).horizontalAdvance(text));
    return 0;
}

void mytext::paintEvent(QPaintEvent *)
{
    if (align != 0 && align != 1)
        return;  // only cleared
    if (text.isEmpty())
        return;
    QPainter p(this);
    // The widget's own font and text colour; the baseline one ascent below the top edge.
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QPoint(textX(), QFontMetrics(font()).ascent()), text);
}
