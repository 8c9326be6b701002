// Renaming an entry in place: a release on the selected entry's name line arms the rename,
// one second later the field opens over the name if the pointer stayed on the entry's row,
// Return or a press on the list ends it, a press on the window's background hides the field.
// The commit itself is the field's (NameEdit::Event_LostFocus).

#include "editor/Editor.h"

#include "core/Util.h"
#include "editor/Canvas.h"
#include "editor/KeyCode.h"
#include "editor/NameEdit.h"
#include "editor/NameTimer.h"

#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr int kRowHeight = 140;
}

int Editor::nameEditTop() const
{
    const double s = selected;
    const double v = ScrollBar1->value();
    const double p = images[size_t(selected)]->previewheight;
    return Int(s * kRowHeight - v + 146 - (120 - p) / 2);
}

void Editor::placeNameEdit()
{
    if (selected < 0 || selected >= int(images.size()))
        return;
    // The field is a child of the list: its top in the list's coordinates.
    const qint64 top = qint64(nameEditTop()) - imagelistCanvas->y();
    NameEdit1->move(NameEdit1->x(), int(std::clamp<qint64>(top, INT_MIN, INT_MAX)));
}

// The release of a click whose press landed on an entry (that entry is now the selected one).
void Editor::imagelistCanvas_MouseUp(int, int y)
{
    if (selected < 0 || selected >= int(images.size()))
        return;
    placeNameEdit();
    // Within 11 pixels above or below the name's baseline.
    const qint64 top = nameEditTop();
    const qint64 at = qint64(y) + 20;
    if (top <= at && at <= top + NameEdit1->height()) {
        NameEdit1->item = images[size_t(selected)];
        NameEdit1->setText(NameEdit1->item->name);
        NameTimer1->start();  // once, a second from now; a new arming starts the second again
    }
}

// A second after arming: the field opens when the pointer is still over the selected entry's row
// and within the list's width.
void Editor::NameTimer1_Action()
{
    NameTimer1->stop();
    const QPoint mouse = content_->mapFromGlobal(QCursor::pos());
    const int v = ScrollBar1->value();
    const double k = std::floor((double(mouse.y()) - 20 + v) / kRowHeight);
    const int last = int(images.size()) - 1;
    if (k > last || k != selected || selected < 0)
        return;
    const int left = imagelistCanvas->x();
    if (mouse.x() < left || mouse.x() > left + imagelistCanvas->width())
        return;
    // The entry armed must still be the one selected: after it was removed, or the selection
    // moved, the field would show one entry's name over another.
    if (!NameEdit1->item || NameEdit1->item != images[size_t(selected)])
        return;
    placeNameEdit();  // over the name where it is now (a turned thumbnail moves it)
    NameEdit1->selectAll();
    NameEdit1->show();
    NameEdit1->setFocus(Qt::OtherFocusReason);
}

bool Editor::NameEdit1_KeyDown(int code)
{
    if (KeyCode(code) == KeyCode::Return) {
        setFocus(Qt::OtherFocusReason);  // the field loses the focus: the commit runs
        NameEdit1->hide();
    }
    return false;  // every key, Return too, is also the field's
}

void Editor::endRename()
{
    if (!NameEdit1->isVisible())
        return;
    if (NameEdit1->hasFocus())
        setFocus(Qt::OtherFocusReason);  // the field loses the focus: the commit runs
    else
        NameEdit1->Event_LostFocus();    // its window was not active: commit all the same
    NameEdit1->hide();
}

bool Editor::Event_MouseDown(int, int)
{
    if (NameEdit1->isVisible()) {
        // A hidden field must not keep the keyboard: the focus leaves it first, which commits.
        if (NameEdit1->hasFocus())
            setFocus(Qt::OtherFocusReason);
        NameEdit1->hide();
    }
    return true;
}

// Presses that reach the window itself: those on the background of its content, outside every
// control (and those that a control let through, which are not the background's).
void Editor::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        const QPoint p = content_->mapFrom(this, e->position().toPoint());
        if (content_->rect().contains(p) && content_->childAt(p) == nullptr && Event_MouseDown(p.x(), p.y())) {
            e->accept();
            return;
        }
    }
    EditorBase::mousePressEvent(e);
}
