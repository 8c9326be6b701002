#pragma once
// The borderless text field in which an entry of the image list gets a new name in place.
// It remembers the entry being renamed; when the field loses the focus, a text that is not
// empty becomes that entry's name.

#include <QLineEdit>

#include <functional>
#include <memory>

class pictureItem;

class NameEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NameEdit(QWidget *parent = nullptr);

    // The entry whose name is being edited; none when no rename is armed or open.
    std::shared_ptr<pictureItem> item;

    // Every key typed into the field goes here first, as its keyCode() (editor/KeyCode.h). A
    // true result keeps the key from the field; either way the key never goes on to the window.
    std::function<bool(int code)> onKeyDown;

    // The commit: with an entry and a text that is not empty, the text (exactly as typed)
    // becomes the entry's name and the field hides; an empty text leaves both alone. The entry
    // is then let go and the editor window redraws its list. Nothing happens without an entry.
    void Event_LostFocus();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
};
