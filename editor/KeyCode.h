#pragma once
// The key codes that the key handlers (Event_KeyDown, NameEdit1_KeyDown, LBFiles_KeyDown)
// receive: the code of the character a key types, or one of the codes below for the keys that
// type none. One mapping from Qt's keys for every window.

class QKeyEvent;

enum class KeyCode : int {
    None = 0,
    Delete = 8,   // Backspace and Delete
    Tab = 9,
    Return = 13,  // Return and Enter
    Escape = 27,
    Left = 28,
    Right = 29,
    Up = 30,
    Down = 31,
};

// The code of a named key (the ones above); KeyCode::None for any other key.
KeyCode namedKeyCode(const QKeyEvent *e);
// The code a key press reports: a named key's code, otherwise the code of the first character
// the key types (0 for none).
int keyCode(const QKeyEvent *e);
