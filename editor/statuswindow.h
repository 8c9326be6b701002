#pragma once
// The progress sheet that editor windows show while they read files: a status line, a
// progress bar and a cancel button whose flag the loader polls. One sheet serves every
// editor; the application owns it and lends it to the editor that shows it.
//
// The sheet has one owner at a time. Each piece of work that shows it (a load, an Export All)
// begins a showing of its own: its editor, title, status line, bar and cancel request. The
// showing begun last owns the sheet until it ends; the ones before it go on unseen, and when the
// owner ends, the latest of them still running shows again, over its own editor, with its own
// title, line and bar. Escape, the close box and the cancel button cancel the showing on view,
// and only that one.
//
// Escape and the sheet's close box act as its cancel button (Escape also while the editor
// under the sheet has the keyboard). The sheet is not window-modal
// (Qt drops the close box of a window that a modal window blocks); while it is shown within
// an editor it keeps the user's input away from that editor itself, except the editor's
// close box: closing the editor ends its work.

#include "editor/CancelButton.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class QLabel;
class QProgressBar;

class statuswindow : public QDialog {
    Q_OBJECT
public:
    // The one sheet, made on first use (and made anew when it was deleted).
    static statuswindow *instance();

    // The sheet when it exists, without making one.
    static statuswindow *existing();

    QLabel *statusText = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    CancelButton *CancelButton1 = nullptr;

    // Where the sheet goes over an editor whose content area is editorRect (global
    // coordinates): horizontally centred, its top at the editor's vertical middle.
    static QPoint placement(const QRect &editorRect, const QSize &sheetSize);
    // Places the sheet's content area over the editor's (see placement()).
    void placeOver(QWidget *editor);
    // Shows the sheet within the editor (re-parents it there); the editor takes no input
    // (presses, keys, shortcuts, the wheel) until the sheet is hidden or given back.
    void showWithin(QWidget *editor);
    void hideSheet();
    // The editor the sheet is currently lent to, if any.
    QWidget *shownWithin() const { return editor_; }

    // ---- showings: how work uses the sheet ----
    using ShowingId = quint64;  // 0: none
    // Begins a showing for the work of editor under title, with the design's status line and
    // an empty bar, and shows it at once over the editor: it owns the sheet from now on.
    ShowingId begin(QWidget *editor, const QString &title);
    // Ends a showing. When it was on view, the latest showing still running takes the sheet
    // (or the sheet hides when there is none).
    void end(ShowingId id);
    // The showing on view; 0 when none.
    ShowingId current() const;
    // A showing's status line and bar; shown at once when it is on view.
    void setStatusText(ShowingId id, const QString &text);
    void setMaximum(ShowingId id, int maximum);
    void setValue(ShowingId id, int value);
    // Whether the user cancelled the showing (pressed the button, Escape or the close box while
    // it was on view).
    bool cancelRequested(ShowingId id) const;

    // The status line; the sheet is repainted at once.
    void setStatusText(const QString &text);
    // Repaints the status line and the whole sheet at once.
    // No thread is involved, whatever the name says: it is a plain synchronous repaint.
    void Thread1_Run();

    // What Escape and the close box do: the same as a press of the cancel button.
    void requestCancel();

    // The bar's range and position. The values are kept as given (Qt's bar would turn a
    // zero range into a busy indicator and reset on a value outside its range); the bar
    // shows the value clamped to the range.
    void setMaximum(int maximum);
    int maximum() const { return maximum_; }
    void setValue(int value);
    int value() const { return value_; }

    // An editor that closes or goes away gives the sheet back first, so that the sheet is
    // not deleted with it. Does nothing when the sheet is not lent to that editor.
    static void editorClosing(QWidget *editor);

protected:
    void reject() override;
    void closeEvent(QCloseEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    struct Showing {
        ShowingId id = 0;
        QPointer<QWidget> editor;
        QString title;
        QString text;
        int maximum = 0;
        int value = 0;
        bool cancelled = false;
    };
    Showing *find(ShowingId id);
    const Showing *find(ShowingId id) const;
    // Puts the last showing on view (hides the sheet when none is left).
    void presentLast();

    statuswindow();
    void blockInput(bool on);
    void CreateControls();
    void showBar();
    void giveBack();

    QPointer<QWidget> editor_;
    QMetaObject::Connection ownerGone_;
    bool blocking_ = false;
    int maximum_ = 100;
    int value_ = 0;
    std::vector<Showing> showings_;  // in the order begun; the last one is on view
    ShowingId lastShowing_ = 0;
};
