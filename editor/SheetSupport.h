#pragma once
// Window plumbing that the editor window and its sheets share: the sheets' window flags, the
// rule by which a control follows the edges it is locked to, and the single windows that the
// application owns (the progress sheet, the settings sheet, the about window).

#include <QCoreApplication>
#include <QPointer>
#include <QRect>

#include <algorithm>

// A sheet is a dialog window of its own over its editor (Qt::Sheet | Qt::Dialog would make a
// drawer), with a title and a close box; the settings sheet has no minimise button.
constexpr Qt::WindowFlags kSheetFlagsWithoutMinimize =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
constexpr Qt::WindowFlags kSheetFlags = kSheetFlagsWithoutMinimize | Qt::WindowMinimizeButtonHint;

// The window edges a control is locked to (combine with |).
namespace EdgeLock {
enum : int { L = 1, T = 2, R = 4, B = 8 };
}

// Where a control laid out at g goes when its window grows by dw and dh (shrinks when they are
// negative): locked to both edges of a direction it stretches, locked to the right (bottom)
// edge alone it moves with it, otherwise it stays. Width and height never go below 0.
inline QRect lockedGeometry(QRect g, int locks, int dw, int dh)
{
    using namespace EdgeLock;
    if ((locks & L) && (locks & R))
        g.setWidth(std::max(0, g.width() + dw));
    else if (locks & R)
        g.moveLeft(g.left() + dw);
    if ((locks & T) && (locks & B))
        g.setHeight(std::max(0, g.height() + dh));
    else if (locks & B)
        g.moveTop(g.top() + dh);
    return g;
}

// The one window of type W that the application owns: made on first use (and made anew after
// it was deleted), lent to editors by re-parenting, and deleted when the application ends,
// before the application object is gone.
template <class W>
class ApplicationWindow {
public:
    // The window, made with make() (a function returning a new W) when there is none.
    template <class Make>
    static W *instance(Make &&make)
    {
        if (!window_) {
            window_ = make();
            if (!cleanupRegistered_) {
                cleanupRegistered_ = true;
                qAddPostRoutine(&destroy);
            }
        }
        return window_;
    }
    // The window when it exists, without making one.
    static W *existing() { return window_; }

private:
    static void destroy()
    {
        cleanupRegistered_ = false;
        delete window_.data();
    }
    static inline QPointer<W> window_;
    static inline bool cleanupRegistered_ = false;
};
