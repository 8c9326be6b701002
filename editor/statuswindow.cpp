#include "editor/statuswindow.h"

#include "core/Util.h"
#include "editor/CancelButton.h"
#include "editor/SheetSupport.h"

#include <QCoreApplication>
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
    setWindowModality(Qt::WindowModal);
    show();
    raise();
}

void statuswindow::hideSheet()
{
    hide();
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
    if (s->parentWidget() == editor || s->parentWidget() == owner || s->editor_ == editor)
        s->giveBack();
}
