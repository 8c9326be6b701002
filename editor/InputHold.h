#pragma once
// Holds back the user's input to one window while that window's commands wait for a picture,
// and gives it back, in order and to the same widgets, once they have run: a key pressed after
// a command acts on what the command left, never on what was there before it.

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QWidget;

class InputHold : public QObject {
public:
    // Holds the input aimed at window's widgets; a child of window.
    explicit InputHold(QWidget *window);
    ~InputHold() override;

    // Starts holding (again); nothing when it holds already.
    void hold();
    // Gives the held input back in the order it came, until something it sets off starts
    // holding again (the rest stays held); stops holding once all of it is given back.
    void release();
    // Forgets the held input and stops holding (the window closes).
    void drop();
    // True while input to the window is held back rather than handled.
    bool holding() const;
    // Holds an input that cannot wait as an event (a drop, whose data goes with the drag): what
    // it does, run in its turn.
    void add(std::function<void()> replay);

protected:
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    bool ours(QObject *obj) const;
    void listen(bool on);

    QPointer<QWidget> window_;
    bool holding_ = false;
    bool replaying_ = false;
    bool listening_ = false;
    std::deque<std::function<void()>> held_;
};
