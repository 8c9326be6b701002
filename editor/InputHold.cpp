#include "editor/InputHold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <memory>

InputHold::InputHold(QWidget *window) : QObject(window), window_(window) {}

InputHold::~InputHold() { listen(false); }

void InputHold::listen(bool on)
{
    if (on == listening_ || !QCoreApplication::instance())
        return;
    listening_ = on;
    if (on)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

void InputHold::hold()
{
    holding_ = true;
    listen(true);
}

bool InputHold::holding() const { return !replaying_ && (holding_ || !held_.empty()); }

void InputHold::add(std::function<void()> replay) { held_.push_back(std::move(replay)); }

void InputHold::release()
{
    holding_ = false;
    if (replaying_)
        return;  // the replay under way goes on
    const QPointer<InputHold> self(this);
    replaying_ = true;
    while (!held_.empty() && !holding_) {
        const std::function<void()> next = std::move(held_.front());
        held_.pop_front();
        next();
        if (!self)
            return;
    }
    replaying_ = false;
    if (!holding_ && held_.empty())
        listen(false);
}

void InputHold::drop()
{
    holding_ = false;
    held_.clear();
    listen(false);
}

bool InputHold::ours(QObject *obj) const
{
    if (!window_ || !obj)
        return false;
    if (obj->isWidgetType())
        return static_cast<QWidget *>(obj)->window() == window_;
    if (obj->isWindowType())
        return static_cast<QWindow *>(obj) == window_->windowHandle();
    return false;
}

bool InputHold::eventFilter(QObject *obj, QEvent *e)
{
    // Only what the user does: the program's own events, and the held ones given back, pass.
    if (!e->spontaneous() || !holding() || !ours(obj))
        return false;
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so that no shortcut acts now: the key press follows, is held, and sets off
        // its shortcut when it is given back.
        e->accept();
        return true;
    case QEvent::MouseMove:
        // A drag goes with its press; a plain move over the window changes nothing.
        if (static_cast<QMouseEvent *>(e)->buttons() == Qt::NoButton)
            return false;
        [[fallthrough]];
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        break;
    default:
        return false;
    }
    // The window itself passes a key or mouse event on to its widgets: held there, once.
    if (!obj->isWidgetType())
        return false;
    held_.push_back([target = QPointer<QObject>(obj), copy = std::shared_ptr<QEvent>(e->clone())] {
        if (target)
            QCoreApplication::sendEvent(target, copy.get());
    });
    e->accept();
    return true;
}
