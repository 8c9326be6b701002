#include "editor/NameEdit.h"

#include "core/pictureItem.h"
#include "editor/Editor.h"
#include "editor/KeyCode.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPalette>

#include <limits>

NameEdit::NameEdit(QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAlignment(Qt::AlignCenter);
    setMaxLength(std::numeric_limits<int>::max());  // a name of any length is taken whole
    QPalette pal = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::Base, Qt::white);
        pal.setColor(g, QPalette::Window, Qt::white);
        pal.setColor(g, QPalette::Text, Qt::black);
    }
    setPalette(pal);
    setAutoFillBackground(true);
}

void NameEdit::keyPressEvent(QKeyEvent *e)
{
    const bool handled = onKeyDown ? onKeyDown(keyCode(e)) : false;
    if (!handled)
        QLineEdit::keyPressEvent(e);
    // Keys typed here are the field's alone: one it does not use (Return, Escape, the arrows
    // up and down) must not reach the window, where it would act on the list.
    e->accept();
}

void NameEdit::focusOutEvent(QFocusEvent *e)
{
    QLineEdit::focusOutEvent(e);
    // A popup (the field's own context menu, a menu of the menu bar) or another window coming
    // to the front leaves the field its focus within the window: the rename stays open.
    if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason)
        return;
    Event_LostFocus();
}

void NameEdit::Event_LostFocus()
{
    if (!item)
        return;
    const QString typed = text();
    if (!typed.isEmpty()) {
        item->name = typed;
        hide();
    }
    item.reset();
    if (auto *editor = qobject_cast<Editor *>(window()))
        editor->UpdateImageList();
}
