/*
 * Turns a plain widget's Qt events into calls of the std::function callbacks its owner sets, and
 * draws an optional highlight frame over whatever onPaint drew. A left press stores the
 * onMouseDown result in pressKept_, and only a kept press delivers drags and its release. Other
 * buttons are accepted and dropped. Wheel deltas are summed until they make whole notches.
 */
#include "editor/Canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

Canvas::Canvas(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(false);
}

void Canvas::setHighlightFrame(const QColor &color, int width)
{
    frameColor_ = color;
    frameWidth_ = width;
    repaint();
}

void Canvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (onPaint)
        onPaint(p);
    if (frameWidth_ > 0) {
        QPen pen(frameColor_);
        pen.setWidth(frameWidth_);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the rectangle's edge, so insetting by half the width keeps the
        // stroke inside the widget: width 4 draws at 2,2 with size (w-4)x(h-4).
        const int half = frameWidth_ / 2;
        p.drawRect(QRect(half, half, width() - frameWidth_, height() - frameWidth_));
    }
}

void Canvas::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    const QPoint pt = e->position().toPoint();
    pressKept_ = onMouseDown ? onMouseDown(pt.x(), pt.y()) : false;
    e->accept();
}

void Canvas::mouseMoveEvent(QMouseEvent *e)
{
    if (pressKept_ && (e->buttons() & Qt::LeftButton) && onMouseDrag) {
        const QPoint pt = e->position().toPoint();
        onMouseDrag(pt.x(), pt.y());
    }
    e->accept();
}

void Canvas::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    if (pressKept_) {
        pressKept_ = false;
        if (onMouseUp) {
            const QPoint pt = e->position().toPoint();
            onMouseUp(pt.x(), pt.y());
        }
    }
    e->accept();
}

void Canvas::wheelEvent(QWheelEvent *e)
{
    if (!onMouseWheel) {
        e->ignore();
        return;
    }
    // Whole notches only (120 eighths of a degree); a wheel turned up scrolls up (negative).
    wheelRemainder_ += e->angleDelta().y();
    // The remainder carries part-notches forward: two events of 60 give 0 and then 1 notch.
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    const QPoint pt = e->position().toPoint();
    if (notches != 0)
        onMouseWheel(pt.x(), pt.y(), 0, -notches);
    e->accept();
}
