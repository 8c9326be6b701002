// The tool label: bold while pressed, Clicked on a release inside, and the pop-up menu.

#include "editor/ToolLabel.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a mouse event at the label-relative point and its global position, then sends it straight
// to the widget, so it arrives at once without the window system. On a release no button is held
// any more, as after a real one; otherwise the given button counts as held.
void sendMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A bare Leave, as if the pointer had just left the widget.
void sendLeave(QWidget *w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// A parent that records the presses and releases that reach it.
class Recorder : public QWidget {
public:
    // Qt hands a mouse event on to the parent only when the child ignores it, so counts still at
    // zero mean the labels accepted every press and release.
    int presses = 0, releases = 0;
protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
};

// Clears the static popupHook when the test ends, even if a failed check returns early, so no
// later test calls a lambda whose captured locals are gone.
struct HookGuard {
    ~HookGuard() { ToolLabel::popupHook = nullptr; }
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows its namesake
// runs once each.
class tst_toollabel : public QObject {
    Q_OBJECT
private slots:
    void looksLikeADesignedLabel();
    void pressAndRelease_data();
    void pressAndRelease();
    void leavingDuringPressEndsBold();
    void pointerOutAndBackDuringPress_data();
    void pointerOutAndBackDuringPress();
    void disabledLabelIsDrawnInTheDisabledColour();
    void pressNeverReachesTheWindow();
    void disablingDuringPressEndsIt();
    void menuChoiceRaisesClicked_data();
    void menuChoiceRaisesClicked();
    void menuWithoutHandlerShowsNothing();
    void newMenuReleasesTheOld();
};

// The label's look at rest: plain weight, 11-pixel font, centred on one line, black text and no
// menu.
void tst_toollabel::looksLikeADesignedLabel()
{
    ToolLabel l(QStringLiteral("Export"));
    QCOMPARE(l.text(), QStringLiteral("Export"));
    QVERIFY(!l.isBold());
    QVERIFY(!l.font().italic());
    QCOMPARE(l.font().pixelSize(), 11);
    QCOMPARE(l.alignment(), Qt::AlignCenter);
    QVERIFY(!l.wordWrap());
    QCOMPARE(l.palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(l.TheMenu(), nullptr);
}

// Inside means 0 <= x < 47 and 0 <= y < 15 on the unrounded point. So (46.6, 14.7) counts, (47, 7)
// does not, and (20, -0.5) must stay outside: truncating it toward zero would give 0, inside.
void tst_toollabel::pressAndRelease_data()
{
    QTest::addColumn<QPointF>("release");
    QTest::addColumn<int>("clicks");
    // The label is 47 by 15.
    QTest::newRow("inside") << QPointF(20, 7) << 1;
    QTest::newRow("top left corner") << QPointF(0, 0) << 1;
    QTest::newRow("last pixel") << QPointF(46, 14) << 1;
    QTest::newRow("last pixel, fractional") << QPointF(46.6, 14.7) << 1;
    QTest::newRow("x at width") << QPointF(47, 7) << 0;
    QTest::newRow("y at height") << QPointF(20, 15) << 0;
    QTest::newRow("left of it") << QPointF(-1, 7) << 0;
    QTest::newRow("above it") << QPointF(20, -0.5) << 0;
    QTest::newRow("far away") << QPointF(300, 200) << 0;
}

// A press makes the label bold without a signal. The release ends bold in every case and raises
// Clicked(label, no action) only inside.
void tst_toollabel::pressAndRelease()
{
    QFETCH(QPointF, release);
    QFETCH(int, clicks);
    ToolLabel l(QStringLiteral("Export"));
    l.resize(47, 15);
    QSignalSpy spy(&l, &ToolLabel::Clicked);

    sendMouse(&l, QEvent::MouseButtonPress, QPointF(10, 5));
    QVERIFY(l.isBold());
    QCOMPARE(spy.count(), 0);

    sendMouse(&l, QEvent::MouseButtonRelease, release);
    QVERIFY(!l.isBold());
    QCOMPARE(spy.count(), clicks);
    if (clicks) {
        QCOMPARE(spy.at(0).at(0).value<ToolLabel *>(), &l);
        QCOMPARE(spy.at(0).at(1).value<QAction *>(), nullptr);
    }

    // A stray second release belongs to no press.
    sendMouse(&l, QEvent::MouseButtonRelease, QPointF(10, 5));
    // The first release ended the press, so nothing is left for this one to complete.
    QCOMPARE(spy.count(), clicks);
}

// A Leave during a press drops the bold only; the press stays live, so a later release inside
// still clicks.
void tst_toollabel::leavingDuringPressEndsBold()
{
    ToolLabel l(QStringLiteral("Crop"));
    l.resize(35, 15);
    QSignalSpy spy(&l, &ToolLabel::Clicked);
    sendMouse(&l, QEvent::MouseButtonPress, QPointF(5, 5));
    QVERIFY(l.isBold());
    sendLeave(&l);
    QVERIFY(!l.isBold());
    // The press goes on: a release back inside still counts.
    sendMouse(&l, QEvent::MouseButtonRelease, QPointF(5, 5));
    QCOMPARE(spy.count(), 1);
    QVERIFY(!l.isBold());
}

void tst_toollabel::pointerOutAndBackDuringPress_data()
{
    // Qt sends moves to the widget that took the press while a button is down. It holds Leave back
    // until the release, so bold has to follow each move's position, not the Leave event.
    QTest::addColumn<bool>("realEvents");  // through the window system (Qt holds Leave back)
    QTest::newRow("sent to the label") << false;
    QTest::newRow("through the window") << true;
}

void tst_toollabel::pointerOutAndBackDuringPress()
{
    QFETCH(bool, realEvents);
    QWidget window;
    window.resize(200, 100);
    auto *l = new ToolLabel(QStringLiteral("Export"), &window);
    l->setGeometry(11, 5, 47, 15);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(l, &ToolLabel::Clicked);
    // Pointer positions in the label's coordinates, each with the bold state it must leave.
    const QList<QPair<QPoint, bool>> path = {
        {QPoint(60, 7), false}, {QPoint(46, 14), true}, {QPoint(47, 7), false},
        {QPoint(20, -1), false}, {QPoint(0, 0), true}, {QPoint(-1, 7), false}, {QPoint(20, 7), true},
    };
    // Both ways press at (5, 5), inside, so the label is bold before the walk.
    if (realEvents)
        QTest::mousePress(l, Qt::LeftButton, {}, QPoint(5, 5));
    else
        sendMouse(l, QEvent::MouseButtonPress, QPointF(5, 5));
    QVERIFY(l->isBold());
    // Each step is checked on its own. For example, (46, 14) is the last pixel inside, so bold;
    // (47, 7) is one past the width, so not; (0, 0) is the first pixel, so bold again.
    for (const auto &[at, bold] : path) {
        if (realEvents)
            QTest::mouseMove(l, at);
        else
            sendMouse(l, QEvent::MouseMove, at);
        QCOMPARE(l->isBold(), bold);
    }
    // (20, 7) is inside, so this release completes the one press into exactly one click.
    if (realEvents)
        QTest::mouseRelease(l, Qt::LeftButton, {}, QPoint(20, 7));
    else
        sendMouse(l, QEvent::MouseButtonRelease, QPointF(20, 7));
    QVERIFY(!l->isBold());
    QCOMPARE(spy.count(), 1);
    // Without a press, moving over the label changes nothing.
    if (realEvents)
        QTest::mouseMove(l, QPoint(10, 7));
    else
        sendMouse(l, QEvent::MouseMove, QPointF(10, 7));
    QVERIFY(!l->isBold());
}

void tst_toollabel::disabledLabelIsDrawnInTheDisabledColour()
{
    // The darkest grey of the label's drawing: its text.
    auto darkest = [](ToolLabel &l) {
        // Renders the label off screen; its text is the darkest thing drawn on the lighter
        // background.
        const QImage img = l.grab().toImage();
        int least = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                least = std::min(least, qGray(img.pixel(x, y)));
        return least;
    };
    // The grey this platform uses for disabled text, which the label must not override.
    const QColor disabled = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    // Below 80 that grey is too near the under-60 black check to tell the two states apart.
    if (qGray(disabled.rgb()) < 80)
        QSKIP("the platform's disabled text colour is close to black");
    ToolLabel l(QStringLiteral("Export All"));
    l.resize(73, 15);
    // Black is set for the active and inactive groups only; the disabled group keeps the platform
    // colour, so disabling changes the drawing.
    QCOMPARE(l.palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(l.palette().color(QPalette::Inactive, QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(l.palette().color(QPalette::Disabled, QPalette::WindowText), disabled);
    QVERIFY(darkest(l) < 60);
    l.setEnabled(false);
    // Allows the darkest pixel to fall up to 8 grey levels below the disabled colour; the message
    // prints the value found.
    QVERIFY2(darkest(l) >= qGray(disabled.rgb()) - 8, qPrintable(QString::number(darkest(l))));
    l.setEnabled(true);
    QVERIFY(darkest(l) < 60);
}

// Left and right presses and releases go to both labels. The second has a menu but no Clicked
// handler, so its press shows nothing, yet it still must not pass on to the window.
void tst_toollabel::pressNeverReachesTheWindow()
{
    Recorder window;
    window.resize(200, 100);
    auto *l = new ToolLabel(QStringLiteral("Export"), &window);
    l->setGeometry(11, 5, 47, 15);
    auto *m = new ToolLabel(QStringLiteral("Rotate"), &window);
    m->setGeometry(158, 5, 44, 15);
    // The label becomes the menu's parent, so the window's teardown removes it too.
    m->setTheMenu(new QMenu);  // with a menu and nothing bound: the press does nothing at all
    for (ToolLabel *label : {l, m}) {
        sendMouse(label, QEvent::MouseButtonPress, QPointF(3, 3));
        sendMouse(label, QEvent::MouseButtonRelease, QPointF(3, 3));
        sendMouse(label, QEvent::MouseButtonPress, QPointF(3, 3), Qt::RightButton);
        sendMouse(label, QEvent::MouseButtonRelease, QPointF(3, 3), Qt::RightButton);
    }
    QCOMPARE(window.presses, 0);
    QCOMPARE(window.releases, 0);
}

void tst_toollabel::disablingDuringPressEndsIt()
{
    ToolLabel l(QStringLiteral("Export"));
    l.resize(47, 15);
    QSignalSpy spy(&l, &ToolLabel::Clicked);
    sendMouse(&l, QEvent::MouseButtonPress, QPointF(5, 5));
    QVERIFY(l.isBold());
    l.setEnabled(false);  // Qt delivers nothing more to it, the release included
    QVERIFY(!l.isBold());
    l.setEnabled(true);
    // Disabling ended the press, so this release after re-enabling finds none to complete.
    sendMouse(&l, QEvent::MouseButtonRelease, QPointF(5, 5));
    QCOMPARE(spy.count(), 0);
}

void tst_toollabel::menuChoiceRaisesClicked_data()
{
    // Index 0 and 1 pick the matching entry; -1 makes the hook return no action, as when the menu
    // is dismissed.
    QTest::addColumn<int>("choice");  // index of the entry chosen; -1 dismissed
    QTest::newRow("Left") << 0;
    QTest::newRow("Right") << 1;
    QTest::newRow("dismissed") << -1;
}

void tst_toollabel::menuChoiceRaisesClicked()
{
    QFETCH(int, choice);
    // Declared before the lambda's captured locals, so it is destroyed after them.
    HookGuard guard;
    QWidget window;
    window.setGeometry(100, 80, 600, 400);
    auto *l = new ToolLabel(QStringLiteral("Rotate"), &window);
    l->setGeometry(158, 5, 44, 15);
    auto *menu = new QMenu;
    QAction *left = menu->addAction(QStringLiteral("Left"));
    QAction *right = menu->addAction(QStringLiteral("Right"));
    l->setTheMenu(menu);
    QCOMPARE(l->TheMenu(), menu);
    // The label takes ownership of the menu it is given.
    QCOMPARE(menu->parent(), l);
    QVERIFY(menu->windowFlags() & Qt::Popup);

    int shown = 0;
    QPoint shownAt;
    bool boldWhileShown = true;
    QAction *answer = choice == 0 ? left : choice == 1 ? right : nullptr;
    // Called in place of showing the menu. It records the call count, the position and the bold
    // state at that moment, and answers with the chosen action. Any other menu gets no action.
    ToolLabel::popupHook = [&](QMenu *m, QPoint at) -> QAction * {
        ++shown;
        shownAt = at;
        boldWhileShown = l->isBold();
        return m == menu ? answer : nullptr;
    };
    QSignalSpy spy(l, &ToolLabel::Clicked);

    // A press that opens the menu raises Clicked at once: the label and the chosen entry, or none
    // when dismissed. The label is already back to plain while the menu is up.
    sendMouse(l, QEvent::MouseButtonPress, QPointF(10, 5));
    QCOMPARE(shown, 1);
    QCOMPARE(shownAt, l->mapToGlobal(QPoint(0, 15)));  // flush with the label's bottom-left
    QVERIFY(!boldWhileShown);
    QVERIFY(!l->isBold());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<ToolLabel *>(), l);
    QCOMPARE(spy.at(0).at(1).value<QAction *>(), answer);

    // Whatever release follows, it raises nothing more.
    sendMouse(l, QEvent::MouseButtonRelease, QPointF(10, 5));
    QCOMPARE(spy.count(), 1);
    QVERIFY(!l->isBold());
}

void tst_toollabel::menuWithoutHandlerShowsNothing()
{
    // Guarded, since the hook below captures this test's locals.
    HookGuard guard;
    ToolLabel l(QStringLiteral("Rotate"));
    l.resize(44, 15);
    l.setTheMenu(new QMenu);
    l.TheMenu()->addAction(QStringLiteral("Left"));
    int shown = 0;
    ToolLabel::popupHook = [&](QMenu *, QPoint) -> QAction * { ++shown; return nullptr; };
    sendMouse(&l, QEvent::MouseButtonPress, QPointF(5, 5));
    sendMouse(&l, QEvent::MouseButtonRelease, QPointF(5, 5));
    // With nothing bound to Clicked, the press neither opens the menu nor leaves the label bold.
    QCOMPARE(shown, 0);
    QVERIFY(!l.isBold());

    // Once something is bound, the same press shows the menu.
    int clicks = 0;
    // Once a receiver exists, the press calls the hook. Clicked fires even though the hook returns
    // no action.
    connect(&l, &ToolLabel::Clicked, &l, [&] { ++clicks; });
    sendMouse(&l, QEvent::MouseButtonPress, QPointF(5, 5));
    QCOMPARE(shown, 1);
    QCOMPARE(clicks, 1);
}

void tst_toollabel::newMenuReleasesTheOld()
{
    auto *l = new ToolLabel(QStringLiteral("Rotate"));
    QPointer<QMenu> first = new QMenu;
    l->setTheMenu(first);
    QPointer<QMenu> second = new QMenu;
    l->setTheMenu(second);
    QCOMPARE(l->TheMenu(), second.data());
    // The old menu is released through deleteLater, so it only goes once deferred deletions run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    QVERIFY(!second.isNull());
    delete l;  // the label's menu goes with it
    QVERIFY(second.isNull());
}

// Creates the application object the widgets need and runs each slot in declaration order. The
// .moc include builds the meta-object for the Q_OBJECT class defined in this file.
QTEST_MAIN(tst_toollabel)
#include "tst_toollabel.moc"
