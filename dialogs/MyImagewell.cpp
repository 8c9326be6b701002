#include "dialogs/MyImagewell.h"

#include "core/Util.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

MyImagewell::MyImagewell(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
}

bool MyImagewell::acceptsDrag(const QMimeData *data)
{
    if (!data)
        return false;
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty() && urls.first().isLocalFile();
}

void MyImagewell::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing, true);

    // The panel: corner width and height 25.
    QPainterPath panel;
    panel.addRoundedRect(QRectF(0, 0, w, h), 12.5, 12.5);
    g.fillPath(panel, QColor(250, 250, 250));

    // The picture at its own size, centred; a larger one shows its middle part.
    if (!Image.isNull()) {
        const int x = Int((w - Image.width()) / 2.0);
        const int y = Int((h - Image.height()) / 2.0);
        g.drawImage(x, y, Image);
    }

    // The outline over the picture, on the pixels just inside the well's edge.
    g.setPen(QPen(QColor(34, 34, 34), 1));
    g.setBrush(Qt::NoBrush);
    g.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 12.5, 12.5);
}

namespace {

// A drop is always taken as a copy: a source asked to move would delete what was dragged.
void acceptAsCopy(QDropEvent *e)
{
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

}  // namespace

void MyImagewell::dragEnterEvent(QDragEnterEvent *e)
{
    if (acceptsDrag(e->mimeData()))
        acceptAsCopy(e);
    else
        e->ignore();
}

void MyImagewell::dragMoveEvent(QDragMoveEvent *e)
{
    if (acceptsDrag(e->mimeData()))
        acceptAsCopy(e);
    else
        e->ignore();
}

void MyImagewell::dropEvent(QDropEvent *e)
{
    if (!acceptsDrag(e->mimeData())) {
        e->ignore();
        return;
    }
    acceptAsCopy(e);
    emit DropObject(e->mimeData());
    update();
}
