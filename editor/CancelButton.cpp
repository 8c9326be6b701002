#include "editor/CancelButton.h"

#include <QMouseEvent>
#include <QPainter>

CancelButton::CancelButton(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);  // the sheet's background shows around it
}

namespace {

// Whether the centre of pixel (x, y) lies within the oval inscribed in r.
bool inOval(int x, int y, const QRectF &r)
{
    if (r.width() <= 0 || r.height() <= 0)
        return false;
    const double rx = r.width() / 2, ry = r.height() / 2;
    const double dx = (x + 0.5 - (r.x() + rx)) / rx, dy = (y + 0.5 - (r.y() + ry)) / ry;
    return dx * dx + dy * dy <= 1.0;
}

} // namespace

QImage CancelButton::makePicture(int w, int h, int shade)
{
    if (w < 1 || h < 1)
        return {};
    QImage pic(w, h, QImage::Format_ARGB32);
    QImage mask(w, h, QImage::Format_RGB32);
    if (pic.isNull() || mask.isNull())
        return {};
    shade = qBound(0, shade, 255);
    const QRgb grey = qRgb(shade, shade, shade);

    // The mask starts opaque (black); the two diagonals are cut out of it (white).
    mask.fill(Qt::black);
    {
        QPainter g(&mask);
        g.setRenderHint(QPainter::Antialiasing, false);
        QPen pen(Qt::white);
        pen.setWidth(1);
        g.setPen(pen);
        g.drawLine(QPoint(1, 1), QPoint(w, h));
        g.drawLine(QPoint(0, h - 1), QPoint(w - 1, 0));
    }

    // A fresh white picture with the disc in the shade. The disc's 2-pixel rim is opaque
    // again, so that the x stops inside it. White in the mask is transparent, black
    // opaque: alpha = 255 - mask grey.
    const QRectF outer(0, 0, w, h), inner(2, 2, w - 4, h - 4);
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(pic.scanLine(y));
        const QRgb *m = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool disc = inOval(x, y, outer);
            const bool rim = disc && !inOval(x, y, inner);
            const int alpha = rim ? 255 : 255 - qGray(m[x]);
            row[x] = ((disc ? grey : qRgb(255, 255, 255)) & 0x00ffffffu) | (QRgb(alpha) << 24);
        }
    }
    return pic;
}

void CancelButton::Draw(int shade)
{
    buffer = makePicture(width(), height(), shade);
    // Shown at once, in this shade, also outside a paint of the sheet.
    drawing_ = true;
    repaint();
    drawing_ = false;
}

void CancelButton::paintEvent(QPaintEvent *)
{
    // A paint asked for by the system draws the button anew in the shade of its state; the
    // paint that Draw itself brings about shows the picture Draw just made.
    if (!drawing_)
        buffer = makePicture(width(), height(), stateShade());
    if (buffer.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, buffer);
}

void CancelButton::enterEvent(QEnterEvent *e)
{
    over = true;
    Draw(100);
    QWidget::enterEvent(e);
}

void CancelButton::leaveEvent(QEvent *e)
{
    over = false;
    Draw(155);
    QWidget::leaveEvent(e);
}

void CancelButton::mousePressEvent(QMouseEvent *e)
{
    e->accept();  // handled here, never passed on to the sheet
    if (e->button() != Qt::LeftButton)
        return;
    Draw(75);
    pressKept_ = false;  // the press counts now; its release is not the button's
    press();
}

void CancelButton::press()
{
    clicked = true;
    emit pressed();
}

void CancelButton::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    // Only a press the button kept would make its release count; it keeps none, so a
    // release never sets the flag again after a loader has cleared it.
    if (pressKept_) {
        pressKept_ = false;
        press();
    }
}
