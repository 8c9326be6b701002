/*
 * Maps a Qt key press to one integer code: each named key becomes a KeyCode value, and any other
 * key becomes the first UTF-16 unit of its text, or 0 when it types nothing.
 */
#include "editor/KeyCode.h"

#include <QKeyEvent>

KeyCode namedKeyCode(const QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    // The keypad's Enter counts as Return.
    case Qt::Key_Enter: return KeyCode::Return;
    case Qt::Key_Backspace:
    // Backspace and Delete give the same code.
    case Qt::Key_Delete: return KeyCode::Delete;
    case Qt::Key_Escape: return KeyCode::Escape;
    case Qt::Key_Tab: return KeyCode::Tab;
    case Qt::Key_Left: return KeyCode::Left;
    case Qt::Key_Right: return KeyCode::Right;
    case Qt::Key_Up: return KeyCode::Up;
    case Qt::Key_Down: return KeyCode::Down;
    default: return KeyCode::None;
    }
}

int keyCode(const QKeyEvent *e)
{
    const KeyCode named = namedKeyCode(e);
    if (named != KeyCode::None)
        return int(named);
    const QString text = e->text();
    // A key typing "a" gives 97; a key with no text, such as a bare modifier, gives 0.
    return text.isEmpty() ? 0 : int(text.at(0).unicode());
}
