// The progress sheet and its cancel button.

#include "editor/CancelButton.h"
#include "editor/statuswindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QWindow>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

void sendMouse(QWidget *w, QEvent::Type type, QPointF at = QPointF(5, 5))
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void sendEnter(QWidget *w)
{
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &e);
}

void sendLeave(QWidget *w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// What the window system does when the user presses a window's close box: a close event to
// the window, which reaches the widget as a spontaneous one (QWindow::close() would not).
void closeBox(QWidget *w)
{
    QCloseEvent e;
    QCoreApplication::sendEvent(w->windowHandle(), &e);
}

// The grey of the disc's body in a buffer (a pixel off the x and inside the rim).
int bodyShade(const QImage &buffer)
{
    const QRgb px = buffer.pixel(6, 3);
    return qAlpha(px) == 255 && qRed(px) == qGreen(px) && qGreen(px) == qBlue(px) ? qRed(px) : -1;
}

} // namespace

class tst_statuswindow : public QObject {
    Q_OBJECT
private slots:
    void buttonPicture_data();
    void buttonPicture();
    void buttonShades_data();
    void buttonShades();
    void releaseDoesNotSetTheFlagAgain();
    void emptyButtonDrawsNothing();

    void oneSheetWithItsDesign();
    void placement_data();
    void placement();
    void placeOverAWindow();
    void showWithinAndGiveBack();
    void survivesAnEditorDeletedWithoutNotice();
    void madeAnewWhenDeleted();
    void barKeepsValuesAsGiven();
    void statusTextRepaintsAtOnce();
    void escapeAndCloseBoxCancel_data();
    void escapeAndCloseBoxCancel();
    void editorTakesNoInputWhileShown();
    void oneOwnerAtATime();
};

void tst_statuswindow::buttonPicture_data()
{
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<bool>("opaque");
    // 12 by 12: the x runs (1,1)-(11,11) and (0,11)-(11,0); the rim is 2 pixels wide.
    QTest::newRow("centre of the x") << QPoint(6, 6) << false;
    QTest::newRow("x, other stroke") << QPoint(6, 5) << false;
    QTest::newRow("x inside the rim") << QPoint(3, 3) << false;
    QTest::newRow("x inside the rim 2") << QPoint(8, 3) << false;
    QTest::newRow("x outside the disc") << QPoint(1, 1) << false;
    QTest::newRow("x outside the disc 2") << QPoint(1, 10) << false;
    QTest::newRow("rim where the x crosses") << QPoint(2, 2) << true;
    QTest::newRow("rim where the x crosses 2") << QPoint(9, 9) << true;
    QTest::newRow("rim where the x crosses 3") << QPoint(2, 9) << true;
    QTest::newRow("rim where the x crosses 4") << QPoint(9, 2) << true;
    QTest::newRow("rim at the top") << QPoint(6, 0) << true;
    QTest::newRow("body") << QPoint(6, 3) << true;
    QTest::newRow("body 2") << QPoint(3, 6) << true;
}

void tst_statuswindow::buttonPicture()
{
    QFETCH(QPoint, pixel);
    QFETCH(bool, opaque);
    const QImage pic = CancelButton::makePicture(12, 12, 155);
    QCOMPARE(pic.size(), QSize(12, 12));
    QCOMPARE(pic.format(), QImage::Format_ARGB32);
    const QRgb px = pic.pixel(pixel);
    QCOMPARE(qAlpha(px), opaque ? 255 : 0);
    if (opaque)
        QCOMPARE(qRed(px), 155);
}

void tst_statuswindow::buttonShades_data()
{
    QTest::addColumn<QString>("events");  // e enter, l leave, p press, r release
    QTest::addColumn<int>("drawn");       // the shade drawn by the last event
    QTest::addColumn<int>("painted");     // the shade a later paint shows
    QTest::addColumn<bool>("clicked");
    QTest::newRow("at rest") << QString() << -1 << 155 << false;
    QTest::newRow("pointer over") << QStringLiteral("e") << 100 << 100 << false;
    QTest::newRow("pointer gone") << QStringLiteral("el") << 155 << 155 << false;
    QTest::newRow("pressed") << QStringLiteral("ep") << 75 << 75 << true;
    QTest::newRow("pressed, released") << QStringLiteral("epr") << 75 << 75 << true;
    QTest::newRow("pressed, then left") << QStringLiteral("eprl") << 155 << 75 << true;
    QTest::newRow("pressed, left, back") << QStringLiteral("eprle") << 100 << 75 << true;
}

void tst_statuswindow::buttonShades()
{
    QFETCH(QString, events);
    QFETCH(int, drawn);
    QFETCH(int, painted);
    QFETCH(bool, clicked);
    CancelButton b;
    b.resize(12, 12);
    for (QChar c : events) {
        switch (c.toLatin1()) {
        case 'e': sendEnter(&b); break;
        case 'l': sendLeave(&b); break;
        case 'p': sendMouse(&b, QEvent::MouseButtonPress); break;
        case 'r': sendMouse(&b, QEvent::MouseButtonRelease); break;
        }
    }
    QCOMPARE(b.clicked, clicked);
    QCOMPARE(b.over, events.endsWith(QLatin1Char('e')) || events.endsWith(QLatin1Char('p'))
                         || events.endsWith(QLatin1Char('r')));
    if (drawn >= 0)
        QCOMPARE(bodyShade(b.buffer), drawn);
    b.grab();  // a paint asked for by the system
    QCOMPARE(bodyShade(b.buffer), painted);
}

void tst_statuswindow::releaseDoesNotSetTheFlagAgain()
{
    CancelButton b;
    b.resize(12, 12);
    sendMouse(&b, QEvent::MouseButtonPress);
    QVERIFY(b.clicked);
    b.clicked = false;  // a loader saw the press before the button was let go
    sendMouse(&b, QEvent::MouseButtonRelease);
    QVERIFY(!b.clicked);
}

void tst_statuswindow::emptyButtonDrawsNothing()
{
    QVERIFY(CancelButton::makePicture(0, 12, 155).isNull());
    QVERIFY(CancelButton::makePicture(12, -1, 155).isNull());
    CancelButton b;
    b.resize(0, 0);
    b.Draw(100);
    QVERIFY(b.buffer.isNull());
    // Out-of-range greys are taken as the nearest valid one.
    QCOMPARE(bodyShade(CancelButton::makePicture(12, 12, 300)), 255);
    QCOMPARE(bodyShade(CancelButton::makePicture(12, 12, -4)), 0);
}

void tst_statuswindow::oneSheetWithItsDesign()
{
    statuswindow *s = statuswindow::instance();
    QVERIFY(s);
    QCOMPARE(statuswindow::instance(), s);
    QCOMPARE(statuswindow::existing(), s);
    QCOMPARE(s->parentWidget(), nullptr);
    QVERIFY(s->isWindow());
    QCOMPARE(s->windowTitle(), QStringLiteral("Loading..."));
    QCOMPARE(s->size(), QSize(273, 78));
    QCOMPARE(s->minimumSize(), s->maximumSize());
    QCOMPARE(s->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(s->statusText->text(), QStringLiteral("Processing..."));
    QCOMPARE(s->statusText->geometry(), QRect(20, 14, 233, 20));
    QCOMPARE(s->statusText->alignment(), Qt::AlignCenter);
    QCOMPARE(s->ProgressBar1->geometry(), QRect(20, 44, 217, 20));
    QCOMPARE(s->ProgressBar1->value(), 0);
    QCOMPARE(s->ProgressBar1->maximum(), 100);
    QCOMPARE(s->CancelButton1->geometry(), QRect(246, 48, 12, 12));
    QVERIFY(!s->CancelButton1->clicked);
    QVERIFY(!s->CancelButton1->over);
    QCOMPARE(s->CancelButton1->focusPolicy(), Qt::NoFocus);
}

void tst_statuswindow::placement_data()
{
    QTest::addColumn<QRect>("editor");
    QTest::addColumn<QPoint>("expected");
    // left = x + w/2 - 273/2, top = y + h/2, each rounded half away from zero.
    QTest::newRow("half up") << QRect(100, 50, 800, 600) << QPoint(364, 350);       // 363.5
    QTest::newRow("odd height") << QRect(0, 0, 273, 77) << QPoint(0, 39);          // 38.5
    QTest::newRow("half away from zero") << QRect(10, 20, 100, 100) << QPoint(-77, 70);  // -76.5
    QTest::newRow("negative") << QRect(-400, -300, 200, 101) << QPoint(-437, -250);  // -436.5, -249.5
    QTest::newRow("sheet-sized") << QRect(0, 0, 273, 78) << QPoint(0, 39);
}

void tst_statuswindow::placement()
{
    QFETCH(QRect, editor);
    QFETCH(QPoint, expected);
    QCOMPARE(statuswindow::placement(editor, QSize(273, 78)), expected);
}

void tst_statuswindow::placeOverAWindow()
{
    QWidget editor;
    editor.setGeometry(200, 100, 700, 501);
    statuswindow *s = statuswindow::instance();
    s->placeOver(&editor);
    QCOMPARE(s->geometry().topLeft(), statuswindow::placement(editor.geometry(), QSize(273, 78)));
    QCOMPARE(s->geometry().topLeft(), QPoint(414, 351));  // 200+350-136.5 = 413.5, 100+250.5
    QCOMPARE(s->size(), QSize(273, 78));
}

void tst_statuswindow::showWithinAndGiveBack()
{
    statuswindow *s = statuswindow::instance();
    auto *editor = new QMainWindow;
    editor->setGeometry(50, 60, 640, 480);
    editor->show();
    s->placeOver(editor);
    const QPoint placed = s->geometry().topLeft();
    s->showWithin(editor);
    QCOMPARE(s->parentWidget(), editor);
    QVERIFY(s->isWindow());
    QVERIFY(s->isVisible());
    // Not modal: Qt would drop the editor's close box while a modal window blocks it.
    QCOMPARE(s->windowModality(), Qt::NonModal);
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);
    QCOMPARE(s->geometry().topLeft(), placed);
    QCOMPARE(s->shownWithin(), editor);

    // A second editor borrows the sheet from the first.
    auto *other = new QMainWindow;
    other->setGeometry(300, 300, 500, 400);
    other->show();
    s->placeOver(other);
    s->showWithin(other);
    QCOMPARE(s->parentWidget(), other);
    statuswindow::editorClosing(editor);  // not its editor any more: nothing happens
    QCOMPARE(s->parentWidget(), other);
    QVERIFY(s->isVisible());
    s->hideSheet();
    QVERIFY(!s->isVisible());

    s->showWithin(editor);
    statuswindow::editorClosing(editor);
    QVERIFY(!s->isVisible());
    QCOMPARE(s->parentWidget(), nullptr);
    QVERIFY(s->isWindow());
    QCOMPARE(s->shownWithin(), nullptr);
    delete editor;
    delete other;
    QCOMPARE(statuswindow::instance(), s);

    // Still usable: shown within a new editor, text and bar as the last load left them.
    s->setStatusText(QStringLiteral("Reading a.jpg"));
    QMainWindow third;
    third.show();
    s->placeOver(&third);
    s->showWithin(&third);
    QVERIFY(s->isVisible());
    QCOMPARE(s->statusText->text(), QStringLiteral("Reading a.jpg"));
    statuswindow::editorClosing(&third);
}

void tst_statuswindow::survivesAnEditorDeletedWithoutNotice()
{
    statuswindow *s = statuswindow::instance();
    auto *editor = new QMainWindow;
    editor->show();
    s->showWithin(editor);
    delete editor;
    QCOMPARE(statuswindow::existing(), s);
    QCOMPARE(s->parentWidget(), nullptr);
    QVERIFY(!s->isVisible());
}

void tst_statuswindow::madeAnewWhenDeleted()
{
    statuswindow *s = statuswindow::instance();
    s->setStatusText(QStringLiteral("Reading b.png"));
    s->setMaximum(3);
    s->setValue(2);
    s->CancelButton1->clicked = true;
    delete s;
    QCOMPARE(statuswindow::existing(), nullptr);
    statuswindow *t = statuswindow::instance();
    QVERIFY(t);
    QCOMPARE(statuswindow::instance(), t);
    QCOMPARE(t->statusText->text(), QStringLiteral("Processing..."));
    QCOMPARE(t->maximum(), 100);
    QCOMPARE(t->value(), 0);
    QVERIFY(!t->CancelButton1->clicked);
}

void tst_statuswindow::barKeepsValuesAsGiven()
{
    statuswindow *s = statuswindow::instance();
    s->setValue(7);
    s->setMaximum(10);
    QCOMPARE(s->value(), 7);
    QCOMPARE(s->ProgressBar1->value(), 7);
    // A shorter load keeps the last value until its first file is done; the bar shows it full.
    s->setMaximum(1);
    QCOMPARE(s->value(), 7);
    QCOMPARE(s->ProgressBar1->value(), s->ProgressBar1->maximum());
    s->setValue(1);
    QCOMPARE(s->ProgressBar1->value(), 1);
    QCOMPARE(s->ProgressBar1->maximum(), 1);
    // An empty load: no busy indicator, an empty bar.
    s->setMaximum(0);
    s->setValue(0);
    QCOMPARE(s->maximum(), 0);
    QVERIFY(s->ProgressBar1->maximum() > s->ProgressBar1->minimum());
    QCOMPARE(s->ProgressBar1->value(), 0);
}

void tst_statuswindow::statusTextRepaintsAtOnce()
{
    statuswindow *s = statuswindow::instance();
    QMainWindow editor;
    editor.show();
    s->showWithin(&editor);
    QVERIFY(QTest::qWaitForWindowExposed(s));
    int paints = 0;
    struct Counter : QObject {
        int *n;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*n;
            return false;
        }
    } counter;
    counter.n = &paints;
    s->statusText->installEventFilter(&counter);
    s->setStatusText(QStringLiteral("Reading c.tif"));
    QVERIFY(paints >= 1);  // within the call
    QCOMPARE(s->statusText->text(), QStringLiteral("Reading c.tif"));
    statuswindow::editorClosing(&editor);
}

void tst_statuswindow::escapeAndCloseBoxCancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("close box") << QStringLiteral("close box");
}

void tst_statuswindow::escapeAndCloseBoxCancel()
{
    QFETCH(QString, how);
    statuswindow *s = statuswindow::instance();
    s->CancelButton1->clicked = false;
    QMainWindow editor;
    editor.show();
    s->placeOver(&editor);
    s->showWithin(&editor);
    QVERIFY(QTest::qWaitForWindowExposed(s));
    if (how == QLatin1String("escape"))
        QTest::keyClick(s, Qt::Key_Escape);
    else
        closeBox(s);
    // A press of the cancel button: the flag is up, the button drawn pressed, and the sheet
    // stays until the work it shows has stopped.
    QVERIFY(s->CancelButton1->clicked);
    QCOMPARE(bodyShade(s->CancelButton1->buffer), 75);
    QVERIFY(s->isVisible());
    QCOMPARE(s->shownWithin(), &editor);
    s->CancelButton1->clicked = false;

    // A close asked for by the program (quitting) just hides the sheet.
    QVERIFY(s->close());
    QVERIFY(!s->isVisible());
    QVERIFY(!s->CancelButton1->clicked);
    statuswindow::editorClosing(&editor);
}

void tst_statuswindow::editorTakesNoInputWhileShown()
{
    statuswindow *s = statuswindow::instance();
    QMainWindow editor;
    auto *button = new QPushButton(QStringLiteral("Remove"), &editor);
    editor.setCentralWidget(button);
    auto *open = new QAction(QStringLiteral("Open"), &editor);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    editor.addAction(open);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QSignalSpy pressed(button, &QPushButton::clicked);
    QSignalSpy triggered(open, &QAction::triggered);
    QWidget other;  // another window of the program stays usable
    auto *otherButton = new QPushButton(QStringLiteral("OK"), &other);
    other.show();
    QSignalSpy otherPressed(otherButton, &QPushButton::clicked);

    auto tryInput = [&] {
        QApplication::setActiveWindow(&editor);  // the user brings the editor to the front
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(&editor, Qt::Key_O, Qt::ControlModifier);
        QTest::mouseClick(otherButton, Qt::LeftButton);
    };

    s->showWithin(&editor);
    QVERIFY(QTest::qWaitForWindowExposed(s));
    tryInput();
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(triggered.count(), 0);
    QCOMPARE(otherPressed.count(), 1);

    // The sheet's own controls still take their presses.
    sendMouse(s->CancelButton1, QEvent::MouseButtonPress);
    QVERIFY(s->CancelButton1->clicked);
    s->CancelButton1->clicked = false;

    s->hideSheet();
    tryInput();
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(triggered.count(), 1);

    // Given back when the editor goes: the editor takes input again as well.
    s->showWithin(&editor);
    statuswindow::editorClosing(&editor);
    tryInput();
    QCOMPARE(pressed.count(), 2);
    QCOMPARE(triggered.count(), 2);
}

void tst_statuswindow::oneOwnerAtATime()
{
    // Two pieces of work in two windows: the one begun last owns the sheet; when it ends, the
    // other shows again with its own name, line and bar; a cancel belongs to the one on view.
    statuswindow *s = statuswindow::instance();
    QMainWindow a, b;
    a.setGeometry(100, 100, 400, 300);
    b.setGeometry(600, 100, 400, 300);
    a.show();
    b.show();
    const auto load = s->begin(&a, QStringLiteral("Loading..."));
    s->setMaximum(load, 10);
    s->setValue(load, 3);
    s->setStatusText(load, QStringLiteral("Reading a.jpg"));
    const auto exportRun = s->begin(&b, QStringLiteral("Export All"));
    QCOMPARE(s->current(), exportRun);
    QCOMPARE(s->windowTitle(), QStringLiteral("Export All"));
    QCOMPARE(s->statusText->text(), QStringLiteral("Processing..."));
    QCOMPARE(s->value(), 0);
    QCOMPARE(s->shownWithin(), &b);
    s->setMaximum(exportRun, 4);
    // The load goes on unseen.
    s->setValue(load, 4);
    s->setStatusText(load, QStringLiteral("Reading b.jpg"));
    QCOMPARE(s->statusText->text(), QStringLiteral("Processing..."));
    QCOMPARE(s->maximum(), 4);
    // Escape cancels the export, the one on view, and not the load.
    QTest::keyClick(s, Qt::Key_Escape);
    QVERIFY(s->cancelRequested(exportRun));
    QVERIFY(!s->cancelRequested(load));
    s->end(exportRun);
    QVERIFY(s->isVisible());
    QCOMPARE(s->shownWithin(), &a);
    QCOMPARE(s->windowTitle(), QStringLiteral("Loading..."));
    QCOMPARE(s->statusText->text(), QStringLiteral("Reading b.jpg"));
    QCOMPARE(s->maximum(), 10);
    QCOMPARE(s->value(), 4);
    QVERIFY(!s->CancelButton1->clicked);
    // Ending one that is not on view changes nothing on the sheet.
    const auto other = s->begin(&b, QStringLiteral("Export All"));
    s->end(load);
    QCOMPARE(s->windowTitle(), QStringLiteral("Export All"));
    QVERIFY(s->isVisible());
    // A window that closes ends its showings.
    statuswindow::editorClosing(&b);
    QVERIFY(!s->isVisible());
    QCOMPARE(s->current(), statuswindow::ShowingId(0));
    QVERIFY(!s->cancelRequested(other));
    statuswindow::editorClosing(&a);
}

QTEST_MAIN(tst_statuswindow)
#include "tst_statuswindow.moc"
