#include "editor/ToolLabel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>

#include <cmath>

ToolLabel::ToolLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // The application's default font at 11 pixels, plain, black, centred on one line.
    QFont f = QApplication::font();
    f.setPixelSize(11);
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    setFont(f);
    // Black while enabled; a disabled label keeps the platform's disabled colour, so that a
    // tool with nothing to act on does not look clickable.
    QPalette pal = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(g, QPalette::WindowText, Qt::black);
        pal.setColor(g, QPalette::Text, Qt::black);
    }
    setPalette(pal);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
}

ToolLabel::~ToolLabel() = default;  // the menu, our child, goes with us

void ToolLabel::setTheMenu(QMenu *menu)
{
    if (menu == mymenu)
        return;
    QMenu *old = mymenu;
    mymenu = menu;
    if (menu && menu->parent() != this)
        menu->setParent(this, menu->windowFlags());  // keep it a pop-up window
    if (old && old->parent() == this)
        old->deleteLater();  // it may still be on its way out of a pop-up
}

void ToolLabel::setBold(bool bold)
{
    if (font().bold() == bold)
        return;
    QFont f = font();
    f.setBold(bold);
    setFont(f);
}

bool ToolLabel::isInside(QPointF at) const
{
    // The pixel under the pointer, in the label's coordinates.
    const double x = std::floor(at.x()), y = std::floor(at.y());
    return x >= 0 && x < width() && y >= 0 && y < height();
}

void ToolLabel::mousePressEvent(QMouseEvent *e)
{
    e->accept();  // the label handles its presses itself; the window never sees them
    if (e->button() != Qt::LeftButton)
        return;

    if (!mymenu) {
        setBold(true);
        pressKept_ = true;
        return;
    }

    // A label with a menu: the press ends with the menu; no release follows, no bold.
    pressKept_ = false;
    if (!isSignalConnected(QMetaMethod::fromSignal(&ToolLabel::Clicked)))
        return;
    const QPoint at = mapToGlobal(QPoint(0, height()));
    QPointer<ToolLabel> self(this);
    QPointer<QMenu> menu(mymenu);
    QAction *chosen = popupHook ? popupHook(menu, at) : menu->exec(at);
    if (!self)
        return;  // the window went away while the menu was up
    if (!menu)
        chosen = nullptr;  // the menu (and its entries) went away with it
    pressKept_ = false;    // whatever the menu did with the release, it is not ours
    emit Clicked(this, chosen);
}

void ToolLabel::mouseMoveEvent(QMouseEvent *e)
{
    e->accept();
    // While a button is held Qt sends no Leave or Enter (the label has the mouse grabbed), so
    // the pointer's position decides: normal outside the label, bold again back inside it.
    if (pressKept_)
        setBold(isInside(e->position()));
}

void ToolLabel::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    if (e->button() != Qt::LeftButton || !pressKept_)
        return;
    pressKept_ = false;
    setBold(false);
    if (isInside(e->position()))
        emit Clicked(this, nullptr);  // last: a handler may close the window
}

void ToolLabel::leaveEvent(QEvent *e)
{
    setBold(false);  // the press goes on: a release inside still counts (and a return makes it bold)
    QLabel::leaveEvent(e);
}

void ToolLabel::changeEvent(QEvent *e)
{
    // A label switched off during a press gets no release: end the press here.
    if (e->type() == QEvent::EnabledChange && !isEnabled()) {
        pressKept_ = false;
        setBold(false);
    }
    QLabel::changeEvent(e);
}
