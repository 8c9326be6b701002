#include "editor/statuswindow.h"

#include "core/Util.h"
#include "editor/CancelButton.h"
#include "editor/SheetSupport.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

// The sheet is the application's: it goes before the application object does.
statuswindow *statuswindow::instance()
{
    return ApplicationWindow<statuswindow>::instance([] { return new statuswindow(); });
}

statuswindow *statuswindow::existing()
{
    return ApplicationWindow<statuswindow>::existing();
}

statuswindow::statuswindow() : QDialog(nullptr, kSheetFlags)
{
    setObjectName(QStringLiteral("statuswindow"));
    setWindowTitle(QStringLiteral("Loading..."));
    setFixedSize(273, 78);
    setSizeGripEnabled(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // Shown over work in progress, it never takes the keyboard from the window or the question
    // that has it (Escape on the editor under it still cancels).
    setAttribute(Qt::WA_ShowWithoutActivating);
    CreateControls();
}

void statuswindow::CreateControls()
{
    statusText = new QLabel(QStringLiteral("Processing..."), this);
    statusText->setObjectName(QStringLiteral("statusText"));
    statusText->setGeometry(20, 14, 233, 20);
    statusText->setAlignment(Qt::AlignCenter);
    statusText->setTextFormat(Qt::PlainText);
    statusText->setWordWrap(false);
    QPalette lp = statusText->palette();
    lp.setColor(QPalette::WindowText, Qt::black);
    statusText->setPalette(lp);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(20, 44, 217, 20);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    CancelButton1 = new CancelButton(this);
    CancelButton1->setObjectName(QStringLiteral("CancelButton1"));
    CancelButton1->setGeometry(246, 48, 12, 12);
}

QPoint statuswindow::placement(const QRect &editorRect, const QSize &sheetSize)
{
    const double left = double(editorRect.x()) + editorRect.width() / 2.0 - sheetSize.width() / 2.0;
    const double top = double(editorRect.y()) + editorRect.height() / 2.0;
    return QPoint(Int(left), Int(top));
}

void statuswindow::placeOver(QWidget *editor)
{
    if (!editor)
        return;
    // The content areas of both windows (geometry() of a window leaves its frame out).
    const QRect area = editor->isWindow()
                           ? editor->geometry()
                           : QRect(editor->mapToGlobal(QPoint(0, 0)), editor->size());
    setGeometry(QRect(placement(area, size()), size()));
}

void statuswindow::showWithin(QWidget *editor)
{
    if (!editor)
        return;
    QWidget *owner = editor->window();
    if (parentWidget() != owner) {
        const QRect g = geometry();
        const bool moved = testAttribute(Qt::WA_Moved);
        hide();
        disconnect(ownerGone_);
        setParent(owner, kSheetFlags);  // stays a window of its own, over the editor
        if (moved)
            setGeometry(g);
        // Should the editor be deleted without giving the sheet back, the sheet leaves it
        // before it deletes its children.
        ownerGone_ = connect(owner, &QObject::destroyed, this, [this] { giveBack(); });
    }
    editor_ = owner;
    setWindowModality(Qt::NonModal);
    blockInput(true);
    show();
    raise();
}

void statuswindow::hideSheet()
{
    hide();
}

void statuswindow::hideEvent(QHideEvent *e)
{
    // Hidden by the program (not minimised): the editor takes input again.
    if (!e->spontaneous())
        blockInput(false);
    QDialog::hideEvent(e);
}

void statuswindow::requestCancel()
{
    if (CancelButton1->clicked)
        return;
    CancelButton1->Draw(75);
    CancelButton1->press();
}

void statuswindow::reject()
{
    // Escape: the sheet stays until the work it shows has seen the cancel.
    requestCancel();
}

void statuswindow::closeEvent(QCloseEvent *e)
{
    // The user's close box cancels; the sheet goes when the work has stopped. A close asked
    // for by the program (quitting) simply hides it.
    if (e->spontaneous() && isVisible()) {
        requestCancel();
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void statuswindow::blockInput(bool on)
{
    if (on == blocking_)
        return;
    blocking_ = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool statuswindow::eventFilter(QObject *obj, QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove: {
        if (!blocking_ || !editor_ || !obj->isWidgetType())
            break;
        auto *w = static_cast<QWidget *>(obj);
        if (w->window() != editor_)
            break;  // the sheet itself, other windows, dialogs over the editor
        if (e->type() == QEvent::ShortcutOverride)
            e->accept();  // taken here: no shortcut of the editor's menus runs
        else if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape && isVisible())
            requestCancel();  // Escape cancels what the sheet shows, wherever the keyboard is
        else if (e->type() == QEvent::MouseButtonPress && isVisible()) {
            // A press on the editor shows where the work goes on.
            if (isMinimized())
                setWindowState(windowState() & ~Qt::WindowMinimized);
            raise();
        }
        return true;
    }
    default:
        break;
    }
    return QDialog::eventFilter(obj, e);
}

void statuswindow::setStatusText(const QString &text)
{
    statusText->setText(text);
    Thread1_Run();
}

void statuswindow::Thread1_Run()
{
    // A plain synchronous repaint: it is over before anyone can ask for the next one.
    statusText->repaint();
    repaint();
}

void statuswindow::showBar()
{
    const int top = qMax(1, maximum_);
    ProgressBar1->setRange(0, top);
    ProgressBar1->setValue(qBound(0, value_, top));
}

void statuswindow::setMaximum(int maximum)
{
    maximum_ = maximum;
    showBar();
}

void statuswindow::setValue(int value)
{
    value_ = value;
    showBar();
}

// ---- showings --------------------------------------------------------------------------------

statuswindow::Showing *statuswindow::find(ShowingId id)
{
    const auto it = std::find_if(showings_.begin(), showings_.end(), [id](const Showing &s) { return s.id == id; });
    return it == showings_.end() ? nullptr : &*it;
}

const statuswindow::Showing *statuswindow::find(ShowingId id) const
{
    return const_cast<statuswindow *>(this)->find(id);
}

statuswindow::ShowingId statuswindow::current() const
{
    return showings_.empty() ? 0 : showings_.back().id;
}

statuswindow::ShowingId statuswindow::begin(QWidget *editor, const QString &title)
{
    // The showing on view keeps its cancel request while it waits.
    if (!showings_.empty())
        showings_.back().cancelled = CancelButton1->clicked;
    Showing s;
    s.id = ++lastShowing_;
    s.editor = editor ? editor->window() : nullptr;
    s.title = title;
    s.text = QStringLiteral("Processing...");
    showings_.push_back(std::move(s));
    presentLast();
    return lastShowing_;
}

void statuswindow::end(ShowingId id)
{
    const auto it = std::find_if(showings_.begin(), showings_.end(), [id](const Showing &s) { return s.id == id; });
    if (it == showings_.end())
        return;
    const bool onView = it + 1 == showings_.end();
    showings_.erase(it);
    if (onView)
        presentLast();
}

void statuswindow::presentLast()
{
    // Showings whose editor has gone end with it.
    std::erase_if(showings_, [](const Showing &s) { return !s.editor; });
    if (showings_.empty()) {
        hide();
        CancelButton1->clicked = false;
        CancelButton1->update();
        return;
    }
    const Showing &s = showings_.back();
    CancelButton1->clicked = s.cancelled;
    CancelButton1->update();
    setWindowTitle(s.title);
    statusText->setText(s.text);
    maximum_ = s.maximum;
    value_ = s.value;
    showBar();
    placeOver(s.editor);
    showWithin(s.editor);
    // A question open over the work stays on top of the sheet.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != this)
        modal->raise();
    Thread1_Run();
}

void statuswindow::setStatusText(ShowingId id, const QString &text)
{
    if (Showing *s = find(id)) {
        s->text = text;
        if (id == current())
            setStatusText(text);
    }
}

void statuswindow::setMaximum(ShowingId id, int maximum)
{
    if (Showing *s = find(id)) {
        s->maximum = maximum;
        if (id == current())
            setMaximum(maximum);
    }
}

void statuswindow::setValue(ShowingId id, int value)
{
    if (Showing *s = find(id)) {
        s->value = value;
        if (id == current())
            setValue(value);
    }
}

bool statuswindow::cancelRequested(ShowingId id) const
{
    if (id != 0 && id == current())
        return CancelButton1->clicked;
    const Showing *s = find(id);
    return s && s->cancelled;
}

void statuswindow::giveBack()
{
    const QRect g = geometry();
    hide();
    disconnect(ownerGone_);
    setParent(nullptr, kSheetFlags);
    setGeometry(g);
    editor_ = nullptr;
}

void statuswindow::editorClosing(QWidget *editor)
{
    statuswindow *s = existing();
    if (!s || !editor)
        return;
    QWidget *owner = editor->window();
    const bool onView = !s->showings_.empty() && s->showings_.back().editor == owner;
    std::erase_if(s->showings_, [owner](const Showing &sh) { return !sh.editor || sh.editor == owner; });
    if (s->parentWidget() == editor || s->parentWidget() == owner || s->editor_ == editor)
        s->giveBack();
    if (onView && !s->showings_.empty())
        s->presentLast();  // another editor's work takes the sheet
}
