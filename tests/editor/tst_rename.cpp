// Renaming an entry in place: arming by a release on the name line, the field opening a second
// later when the pointer stayed on the row, the commit by Return, by focus loss and by a press
// on the list, the background press, keys kept inside the field, and the field following its row.

#include "EditorFixture.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/MenuBar1.h"
#include "core/Preferences.h"
#include "core/Util.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/NameEdit.h"
#include "editor/NameTimer.h"
#include "imaging/Imaging.h"

#include <QCursor>
#include <QScrollBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {
constexpr int kListTop = 25;  // the list canvas's top in the window
}

class tst_rename : public EditorFixture {
    Q_OBJECT


    NameEdit *field() const { return editor_->NameEdit1; }

    // Adds n entries named E0, E1, ... of the given picture size and selects entry `select`.
    void addEntries(int n, int select, QSize size = QSize(120, 120))
    {
        for (int i = 0; i < n; ++i) {
            const int k = int(editor_->images.size());
            editor_->add(testsupport::gradient(size.width(), size.height()), QStringLiteral("E%1").arg(k),
                         QDateTime::currentDateTime(), QString());
        }
        editor_->selectEntry(select);
    }
    QString nameOf(int i) const { return editor_->images[size_t(i)]->name; }

    // The baseline of entry i's name in the list's coordinates, as the list draws it.
    int baseline(int i) const
    {
        const double top = i * 140.0 - editor_->ScrollBar1->value() + 5;
        const double p = editor_->images[size_t(i)]->previewheight;
        return Int(top + std::min(132 - (120 - p) / 2, 132.0));
    }
    // A point on entry i's name line, in the list's coordinates.
    QPoint onName(int i) const { return QPoint(70, baseline(i) - 4); }
    // A point on entry i's thumbnail, in the list's coordinates.
    QPoint onThumbnail(int i) const { return QPoint(70, i * 140 - editor_->ScrollBar1->value() + 40); }

    void click(QPoint inList) { QTest::mouseClick(editor_->imagelistCanvas, Qt::LeftButton, {}, inList); }
    // Puts the pointer at a point of the window's content.
    void pointerAt(QPoint inWindow) { QCursor::setPos(editor_->content()->mapToGlobal(inWindow)); }
    void pointerAtList(QPoint inList) { pointerAt(inList + QPoint(0, kListTop)); }

    // The second elapses: the timer's action runs as it would when the timer fires.
    void secondPasses()
    {
        QVERIFY(editor_->NameTimer1->isActive());
        editor_->NameTimer1_Action();
    }

    // Opens the rename of entry i with a click on its name line and the pointer kept there.
    void openRename(int i)
    {
        click(onName(i));
        pointerAtList(onName(i));
        secondPasses();
        QVERIFY(field()->isVisible());
        QVERIFY(field()->hasFocus());
        QCOMPARE(field()->item, editor_->images[size_t(i)]);
    }

    // A key typed on the keyboard: it goes to whatever has the focus.
    static void type(Qt::Key key)
    {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, key);
    }
    static void typeText(const QString &text)
    {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClicks(focus, text);
    }

private slots:
    void initTestCase()
    {
        startApp();
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 85;
    }
    void cleanupTestCase()
    {
        stopApp();
    }
    void init()
    {
        editor_ = new Editor();
        editor_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor_));
    }
    void cleanup()
    {
        closeEditor();
    }

    // ---- the two controls ----

    void controls()
    {
        QVERIFY(qobject_cast<NameEdit *>(editor_->findChild<QWidget *>("NameEdit1")));
        QCOMPARE(field()->parentWidget(), editor_->imagelistCanvas);
        QVERIFY(field()->isHidden());
        QVERIFY(!field()->item);
        QCOMPARE(field()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QVERIFY(!field()->hasFrame());
        QVERIFY(!field()->isReadOnly());
        NameTimer *timer = editor_->findChild<NameTimer *>("NameTimer1");
        QVERIFY(timer);
        QVERIFY(!timer->isActive());  // off until a rename is armed
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(timer->isSingleShot());
    }

    // ---- where the field goes ----

    void positionRule_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("previewheight");
        QTest::addColumn<int>("select");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("top");  // in the window's coordinates
        QTest::newRow("first entry") << QSize(120, 120) << 120 << 0 << 0 << 146;
        QTest::newRow("second entry") << QSize(120, 120) << 120 << 1 << 0 << 286;
        QTest::newRow("wide picture") << QSize(240, 120) << 60 << 0 << 0 << 116;
        QTest::newRow("odd image height: half a pixel") << QSize(240, 122) << 61 << 0 << 0 << 117;
        QTest::newRow("scrolled") << QSize(120, 120) << 120 << 4 << 221 << 485;
        QTest::newRow("scrolled out above") << QSize(120, 120) << 120 << 0 << 221 << -75;
    }
    void positionRule()
    {
        QFETCH(QSize, picture);
        QFETCH(int, previewheight);
        QFETCH(int, select);
        QFETCH(int, scroll);
        QFETCH(int, top);
        addEntries(5, select, picture);
        QCOMPARE(editor_->images[size_t(select)]->previewheight, previewheight);
        editor_->ScrollBar1->setValue(scroll);
        QCOMPARE(editor_->ScrollBar1->value(), scroll);
        // Every release on an entry places the field, armed or not.
        editor_->imagelistCanvas_MouseUp(70, onThumbnail(select).y());
        QCOMPARE(editor_->nameEditTop(), top);
        QCOMPARE(field()->geometry(), QRect(0, top - kListTop, 140, 22));
        // It covers the name line: from 16 pixels above the baseline to 6 below.
        QCOMPARE(field()->y(), baseline(select) - 16);
    }

    // ---- arming ----

    void arming_data()
    {
        QTest::addColumn<int>("dy");  // from the name's baseline
        QTest::addColumn<bool>("armed");
        QTest::newRow("12 above: no") << -12 << false;
        QTest::newRow("11 above") << -11 << true;
        QTest::newRow("on the baseline") << 0 << true;
        QTest::newRow("11 below") << 11 << true;
        QTest::newRow("12 below: no") << 12 << false;
        QTest::newRow("on the image: no") << -40 << false;
    }
    void arming()
    {
        QFETCH(int, dy);
        QFETCH(bool, armed);
        addEntries(3, 1, QSize(240, 120));  // a wide picture: the name line sits inside its row
        click(QPoint(70, baseline(1) + dy));
        QCOMPARE(editor_->selected, 1);
        QVERIFY(field()->isHidden());
        QCOMPARE(editor_->NameTimer1->isActive(), armed);
        if (armed) {
            QCOMPARE(field()->item, editor_->images[1]);
            QCOMPARE(field()->text(), QStringLiteral("E1"));
        } else {
            QVERIFY(!field()->item);
        }
    }

    void releaseWithoutEntryDoesNothing()
    {
        // No entries (a new window has entry 0 "selected") and a selection that is out of range.
        editor_->imagelistCanvas_MouseUp(70, 130);
        QVERIFY(!editor_->NameTimer1->isActive());
        addEntries(2, 0);
        editor_->selected = -1;
        editor_->imagelistCanvas_MouseUp(70, 130);
        QVERIFY(!editor_->NameTimer1->isActive());
        editor_->NameTimer1_Action();
        QVERIFY(field()->isHidden());
    }

    // ---- opening ----

    void opensOneSecondAfterTheClick()
    {
        addEntries(3, 1);
        pointerAtList(onName(1));
        click(onName(1));
        QVERIFY(field()->isHidden());
        // The real timer: the field shows once its second is over.
        QTRY_VERIFY_WITH_TIMEOUT(field()->isVisible(), 10000);
        QVERIFY(!editor_->NameTimer1->isActive());
        QVERIFY(field()->hasFocus());
        QCOMPARE(field()->text(), QStringLiteral("E1"));
        QCOMPARE(field()->selectedText(), QStringLiteral("E1"));
        QCOMPARE(field()->y(), baseline(1) - 16);
        QCOMPARE(editor_->images.size(), size_t(3));
    }

    void clickOnAnotherEntrysName()
    {
        addEntries(3, 2);
        click(onName(0));
        QCOMPARE(editor_->selected, 0);  // selected at the press
        pointerAtList(onName(0));
        secondPasses();
        QVERIFY(field()->isVisible());
        QCOMPARE(field()->selectedText(), QStringLiteral("E0"));
        QCOMPARE(field()->y(), baseline(0) - 16);
    }

    void pointerDuringTheSecond_data()
    {
        QTest::addColumn<QPoint>("pointer");  // in the window's coordinates; entry 1 armed, no scroll
        QTest::addColumn<bool>("opens");
        QTest::newRow("kept still") << QPoint(70, 25 + 273) << true;
        QTest::newRow("onto the thumbnail") << QPoint(30, 25 + 180) << true;
        QTest::newRow("left edge") << QPoint(0, 200) << true;
        QTest::newRow("right edge, x 140") << QPoint(140, 200) << true;
        QTest::newRow("onto the scroll bar, x 141") << QPoint(141, 200) << false;
        QTest::newRow("onto the preview") << QPoint(400, 200) << false;
        QTest::newRow("row above") << QPoint(70, 100) << false;
        QTest::newRow("row below") << QPoint(70, 400) << false;
        // The row test counts from 20 pixels below the window's top.
        QTest::newRow("first line of the row") << QPoint(70, 160) << true;
        QTest::newRow("line before it") << QPoint(70, 159) << false;
        QTest::newRow("last line of the row") << QPoint(70, 299) << true;
        QTest::newRow("line after it") << QPoint(70, 300) << false;
    }
    void pointerDuringTheSecond()
    {
        QFETCH(QPoint, pointer);
        QFETCH(bool, opens);
        addEntries(3, 1);
        click(onName(1));
        pointerAt(pointer);
        secondPasses();
        QCOMPARE(field()->isVisible(), opens);
        QCOMPARE(field()->hasFocus(), opens);
        QCOMPARE(editor_->selected, 1);
    }

    void pointerOnTheRowWhileScrolled()
    {
        addEntries(6, 4);
        editor_->ScrollBar1->setValue(300);
        click(onName(4));
        pointerAtList(onThumbnail(4));
        secondPasses();
        QVERIFY(field()->isVisible());
        QCOMPARE(field()->y(), baseline(4) - 16);
    }

    void listChangedDuringTheSecond_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("entry removed") << "remove";
        QTest::newRow("list cleared") << "clear";
    }
    void listChangedDuringTheSecond()
    {
        QFETCH(QString, change);
        addEntries(3, 1);
        click(onName(1));
        QVERIFY(editor_->NameTimer1->isActive());
        if (change == "remove")
            editor_->BevelButton2_Action();  // entry 0 is now selected
        else
            editor_->BevelButton1_Action();
        pointerAt(QPoint(70, 120));  // on the first row
        editor_->NameTimer1_Action();
        // The armed entry is gone: no field over another entry with the old name.
        QVERIFY(field()->isHidden());
        if (change == "remove") {
            QCOMPARE(nameOf(0), QStringLiteral("E0"));
            QCOMPARE(nameOf(1), QStringLiteral("E2"));
        }
    }

    // ---- ending the rename ----

    void returnCommits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("plain") << "Beach";
        QTest::newRow("spaces kept") << "  two  words ";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("same as another entry") << "E0";
    }
    void returnCommits()
    {
        QFETCH(QString, typed);
        addEntries(3, 1);
        openRename(1);
        const QImage before = editor_->pp;
        typeText(typed);  // the whole name is selected: typing replaces it
        QCOMPARE(field()->text(), typed);
        type(Qt::Key_Return);
        QCOMPARE(nameOf(1), typed);
        QCOMPARE(nameOf(0), QStringLiteral("E0"));
        QVERIFY(field()->isHidden());
        QVERIFY(!field()->item);
        QCOMPARE(QApplication::focusWidget(), editor_.data());
        QCOMPARE(editor_->selected, 1);
        QCOMPARE(editor_->images.size(), size_t(3));
        // The list shows the new name.
        const QImage after = editor_->pp;
        QVERIFY(after != before);
        editor_->UpdateImageList();
        QCOMPARE(editor_->pp, after);
    }

    void emptyNameIsRefused()
    {
        addEntries(3, 1);
        openRename(1);
        type(Qt::Key_Backspace);  // the selected name goes
        QVERIFY(field()->text().isEmpty());
        type(Qt::Key_Return);
        QCOMPARE(nameOf(1), QStringLiteral("E1"));
        QVERIFY(field()->isHidden());
        QVERIFY(!field()->item);
    }

    void longNameWhole()
    {
        const QString name(40000, QLatin1Char('n'));
        addEntries(3, 1);
        editor_->images[1]->name = name;
        openRename(1);
        QCOMPARE(field()->text(), name);
        QTest::keyClick(field(), Qt::Key_End);
        typeText(QStringLiteral("x"));
        type(Qt::Key_Return);
        QCOMPARE(nameOf(1), name + QLatin1Char('x'));
    }

    void focusLossCommits_data()
    {
        QTest::addColumn<QString>("typed");  // "" clears the text
        QTest::newRow("a new name") << "Harbour";
        QTest::newRow("empty") << "";
    }
    void focusLossCommits()
    {
        QFETCH(QString, typed);
        addEntries(3, 1);
        openRename(1);
        if (typed.isEmpty())
            type(Qt::Key_Delete);
        else
            typeText(typed);
        // Another control takes the focus.
        editor_->imagelistCanvas->setFocus(Qt::TabFocusReason);
        QVERIFY(!field()->item);
        if (!typed.isEmpty()) {
            QCOMPARE(nameOf(1), typed);
            QVERIFY(field()->isHidden());
            return;
        }
        // An empty text: the name stays and the field stays, detached from its entry.
        QCOMPARE(nameOf(1), QStringLiteral("E1"));
        QVERIFY(field()->isVisible());
        field()->setFocus(Qt::MouseFocusReason);
        typeText(QStringLiteral("Lost"));
        type(Qt::Key_Return);
        QVERIFY(field()->isHidden());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(nameOf(i), QStringLiteral("E%1").arg(i));
    }

    void otherWindowKeepsTheRenameOpen()
    {
        addEntries(3, 1);
        openRename(1);
        typeText(QStringLiteral("Half"));
        Editor *other = new Editor();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other));
        QCOMPARE(nameOf(1), QStringLiteral("E1"));
        QVERIFY(field()->isVisible());
        QVERIFY(field()->item);
        delete other;
        editor_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor_));
        QCOMPARE(QApplication::focusWidget(), field());
        typeText(QStringLiteral("way"));
        type(Qt::Key_Return);
        QCOMPARE(nameOf(1), QStringLiteral("Halfway"));
    }

    void pressOnTheListEnds_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("onName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("selected");  // afterwards
        QTest::addColumn<bool>("armed");    // afterwards
        QTest::newRow("another thumbnail") << 0 << false << "Dune" << 0 << false;
        QTest::newRow("another name") << 2 << true << "Dune" << 2 << true;
        QTest::newRow("own thumbnail") << 1 << false << "Dune" << 1 << false;
        QTest::newRow("another thumbnail, empty text") << 0 << false << "" << 0 << false;
    }
    void pressOnTheListEnds()
    {
        QFETCH(int, row);
        QFETCH(bool, onName);
        QFETCH(QString, typed);
        QFETCH(int, selected);
        QFETCH(bool, armed);
        addEntries(3, 1);
        openRename(1);
        if (typed.isEmpty())
            type(Qt::Key_Backspace);
        else
            typeText(typed);
        click(onName ? this->onName(row) : onThumbnail(row));
        QCOMPARE(nameOf(1), typed.isEmpty() ? QStringLiteral("E1") : typed);
        QVERIFY(field()->isHidden());
        QVERIFY(!field()->hasFocus());
        QCOMPARE(editor_->selected, selected);
        QCOMPARE(editor_->NameTimer1->isActive(), armed);
        if (armed)
            QCOMPARE(field()->text(), nameOf(row));
    }

    void backgroundPressHidesTheField()
    {
        addEntries(3, 1);
        const QPoint background(700, 12);  // right of the tool labels, above the preview
        QCOMPARE(editor_->content()->childAt(background), nullptr);
        // Nothing open: nothing changes.
        QTest::mouseClick(editor_->content(), Qt::LeftButton, {}, background);
        QVERIFY(field()->isHidden());

        openRename(1);
        typeText(QStringLiteral("Cliff"));
        QTest::mouseClick(editor_->content(), Qt::LeftButton, {}, background);
        QVERIFY(field()->isHidden());
        // The hidden field keeps no keyboard: the focus left it, which committed the name.
        QVERIFY(!field()->hasFocus());
        QCOMPARE(nameOf(1), QStringLiteral("Cliff"));
        QCOMPARE(editor_->images.size(), size_t(3));
        QCOMPARE(editor_->selected, 1);
        QVERIFY(editor_->Event_MouseDown(background.x(), background.y()));
    }

    void pressOnAControlIsNotTheBackground()
    {
        addEntries(3, 1);
        openRename(1);
        // The preview takes no focus: the rename stays open.
        QTest::mouseClick(editor_->Canvas1, Qt::LeftButton, {}, QPoint(200, 200));
        QVERIFY(field()->isVisible());
        QVERIFY(field()->hasFocus());
    }

    // Remove and Clear All take no focus: they end an open rename first, the text going to the
    // entry being renamed, so that no field stays open over another row.
    void removeOrClearDuringARename_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::addColumn<bool>("windowActive");  // false: another window came to the front
        QTest::newRow("Remove") << false << true;
        QTest::newRow("Remove, window in the back") << false << false;
        QTest::newRow("Clear All") << true << true;
        QTest::newRow("Clear All, window in the back") << true << false;
    }
    void removeOrClearDuringARename()
    {
        QFETCH(bool, clear);
        QFETCH(bool, windowActive);
        addEntries(3, 1);
        openRename(1);
        const std::shared_ptr<pictureItem> renamed = editor_->images[1];
        typeText(QStringLiteral("Beach"));
        QWidget other;
        if (!windowActive) {
            other.show();
            QApplication::setActiveWindow(&other);
            QVERIFY(field()->isVisible());  // the rename stays open meanwhile
            QCOMPARE(field()->item, renamed);
        }
        QTest::mouseClick(static_cast<QWidget *>(clear ? editor_->BevelButton1 : editor_->BevelButton2), Qt::LeftButton);
        QCOMPARE(renamed->name, QStringLiteral("Beach"));
        QVERIFY(field()->isHidden());
        QVERIFY(!field()->item);
        if (clear) {
            QVERIFY(editor_->images.empty());
        } else {
            QCOMPARE(editor_->images.size(), size_t(2));
            QCOMPARE(nameOf(0), QStringLiteral("E0"));
            QCOMPARE(nameOf(1), QStringLiteral("E2"));
            QCOMPARE(editor_->selected, 0);
        }
        // What is typed now renames nothing.
        QApplication::setActiveWindow(editor_);
        if (QWidget *focus = QApplication::focusWidget())
            QTest::keyClicks(focus, QStringLiteral("zz"));
        if (!clear) {
            QCOMPARE(nameOf(0), QStringLiteral("E0"));
            QCOMPARE(nameOf(1), QStringLiteral("E2"));
        }
        QVERIFY(field()->isHidden());
    }

    // ---- keys inside the field ----

    void keysStayInTheField_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("cursor");  // -1: the whole name selected, as at opening
        QTest::addColumn<QString>("text");
        QTest::newRow("Backspace at the end") << int(Qt::Key_Backspace) << 2 << "E";
        QTest::newRow("Backspace over the selection") << int(Qt::Key_Backspace) << -1 << "";
        QTest::newRow("Delete at the start") << int(Qt::Key_Delete) << 0 << "1";
        QTest::newRow("Delete over the selection") << int(Qt::Key_Delete) << -1 << "";
        QTest::newRow("up") << int(Qt::Key_Up) << 1 << "E1";
        QTest::newRow("down") << int(Qt::Key_Down) << 1 << "E1";
        QTest::newRow("Escape") << int(Qt::Key_Escape) << -1 << "E1";
        QTest::newRow("letter") << int(Qt::Key_A) << 2 << "E1a";
    }
    void keysStayInTheField()
    {
        QFETCH(int, key);
        QFETCH(int, cursor);
        QFETCH(QString, text);
        addEntries(3, 1);
        openRename(1);
        if (cursor >= 0)
            field()->setCursorPosition(cursor);
        type(Qt::Key(key));
        QCOMPARE(field()->text(), text);
        // The window saw none of it: no entry removed, the selection where it was.
        QCOMPARE(editor_->images.size(), size_t(3));
        QCOMPARE(editor_->selected, 1);
        // The rename is still open, Escape included.
        QVERIFY(field()->isVisible());
        QVERIFY(field()->hasFocus());
        QCOMPARE(field()->item, editor_->images[1]);
        QCOMPARE(nameOf(1), QStringLiteral("E1"));
    }

    void escapeThenReturn()
    {
        addEntries(3, 1);
        openRename(1);
        typeText(QStringLiteral("Pier"));
        type(Qt::Key_Escape);
        QVERIFY(field()->isVisible());
        type(Qt::Key_Return);
        QCOMPARE(nameOf(1), QStringLiteral("Pier"));
    }

    void keysReachTheWindowAfterwards()
    {
        addEntries(3, 1);
        openRename(1);
        type(Qt::Key_Return);
        // The window has the focus again: Delete removes the selected entry.
        type(Qt::Key_Delete);
        QCOMPARE(editor_->images.size(), size_t(2));
    }

    // ---- following the list ----

    void fieldFollowsItsRow()
    {
        addEntries(6, 0);
        openRename(0);
        typeText(QStringLiteral("Moving"));
        const int y0 = field()->y();
        editor_->ScrollBar1->setValue(50);
        QCOMPARE(field()->y(), y0 - 50);
        QCOMPARE(field()->y(), baseline(0) - 16);
        // Out of the visible area, and still open.
        editor_->ScrollBar1->setValue(editor_->ScrollBar1->maximum());
        QCOMPARE(field()->y(), y0 - editor_->ScrollBar1->maximum());
        QVERIFY(field()->y() + field()->height() < 0);
        QVERIFY(field()->isVisible());
        QVERIFY(field()->hasFocus());
        // The wheel moves the list, and the field with it.
        editor_->imagelistCanvas_MouseWheel(70, 100, 0, -100);
        QCOMPARE(editor_->ScrollBar1->value(), 0);
        QCOMPARE(field()->y(), y0);
        QCOMPARE(field()->text(), QStringLiteral("Moving"));
        type(Qt::Key_Return);
        QCOMPARE(nameOf(0), QStringLiteral("Moving"));
    }

    void closingWithTheFieldOpen()
    {
        addEntries(3, 1);
        openRename(1);
        typeText(QStringLiteral("Gone"));
        editor_->close();  // deletes the window; nothing is left behind to touch it
        QTRY_VERIFY(editor_.isNull());
    }
};

QTEST_MAIN(tst_rename)
#include "tst_rename.moc"
