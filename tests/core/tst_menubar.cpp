// The menu bar: menus, items, texts, shortcuts and separators, and the dispatch by item name.

#include "core/MenuBar1.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QtTest>

#include <memory>

class tst_menubar : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void menus();
    void items_data();
    void items();
    void shortcutTexts_data();
    void shortcutTexts();
    void saveAndSaveAllHaveDistinctKeys();
    void aboutAndQuitRoles();
    void everyWindowBuildsItsOwnBar();
    void windowHandlerRunsFirst();
    void applicationHandlerWhenWindowDeclines();
    void unhandledItemDoesNothing();
    void quitRunsTheHook();
    void triggeringAnActionDispatches();
    void shortcutReachesHandler();
};

// Runs after each test function. Application handlers and the quit hook are static, shared by
// every bar, so a binding made in one test would otherwise still answer dispatches in the next.
void tst_menubar::cleanup()
{
    MenuBar1::clearApplicationHandlers();
    MenuBar1::setQuitHook({});
}

void tst_menubar::menus()
{
    // With no parent window nothing else owns the bar, so the unique_ptr deletes it at the end of
    // the test.
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    const QList<QAction *> actions = bar->actions();
    // Three top-level actions, each carrying a menu whose object name is what items() later finds
    // with findChild.
    QCOMPARE(actions.size(), 3);
    QStringList texts, names;
    for (QAction *a : actions) {
        texts << a->text();
        names << a->menu()->objectName();
    }
    QCOMPARE(texts, QStringList({"&File", "&Edit", "Image"}));
    QCOMPARE(names, QStringList({"FileMenu", "EditMenu", "ImageMenu"}));
}

// Each row gives one menu's actions in order, with their object names and texts. Separators are
// written "-", yet they still have object names such as "FileUntitled" or "UntitledMenu1", and
// action() finds them by those names too.
void tst_menubar::items_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("File") << "FileMenu"
                          << QStringList({"FileNewEditor", "FileOpen", "FileLoadFolder", "FileSave", "FileSaveAll",
                                          "FileClose", "FileUntitled", "FileAbout", "FileQuit"})
                          << QStringList({"New Editor", "Open", "Load Folder", "Save", "Save All", "Close", "-",
                                          "About Kestrova", "&Quit"});
    QTest::newRow("Edit") << "EditMenu"
                          << QStringList({"EditUndo", "UntitledMenu1", "EditCut", "EditCopy", "EditPaste",
                                          "EditClear", "UntitledMenu0", "EditSelectAll"})
                          << QStringList({"&Undo", "-", "Cu&t", "&Copy", "&Paste", "&Delete", "-", "Select &All"});
    QTest::newRow("Image") << "ImageMenu"
                           << QStringList({"ImageMirrorHorizontal", "ImageMirrorVertical", "ImageInvert",
                                           "ImageBlackandWhite"})
                           << QStringList({"Mirror Horizontal", "Mirror Vertical", "Invert", "Black and White"});
}

void tst_menubar::items()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, names);
    QFETCH(QStringList, texts);
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    QMenu *m = bar->findChild<QMenu *>(menu);
    QVERIFY(m);
    QStringList gotNames, gotTexts;
    for (QAction *a : m->actions()) {
        gotNames << a->objectName();
        // A separator's text is not compared; mapping it to "-" lets it line up with the data
        // rows.
        gotTexts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // Lookup by name must return the very action that sits in the menu, separators included.
        QCOMPARE(bar->action(a->objectName()), a);
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotTexts, texts);
}

void tst_menubar::shortcutTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("keys");
    // An empty keys column means the item has no shortcut at all, as for About, Delete and Invert.
    QTest::newRow("New Editor") << "FileNewEditor" << "Ctrl+N";
    QTest::newRow("Open") << "FileOpen" << "Ctrl+O";
    QTest::newRow("Load Folder, lower-case f") << "FileLoadFolder" << "Ctrl+F";
    QTest::newRow("Save") << "FileSave" << "Ctrl+S";
    QTest::newRow("Save All, lower-case s") << "FileSaveAll" << "Ctrl+Shift+S";
    QTest::newRow("Close") << "FileClose" << "Ctrl+W";
    QTest::newRow("About") << "FileAbout" << "";
    QTest::newRow("Quit") << "FileQuit" << "Ctrl+Q";
    QTest::newRow("Undo") << "EditUndo" << "Ctrl+Z";
    QTest::newRow("Cut") << "EditCut" << "Ctrl+X";
    QTest::newRow("Copy") << "EditCopy" << "Ctrl+C";
    QTest::newRow("Paste") << "EditPaste" << "Ctrl+V";
    QTest::newRow("Delete") << "EditClear" << "";
    QTest::newRow("Select All") << "EditSelectAll" << "Ctrl+A";
    QTest::newRow("Invert") << "ImageInvert" << "";
}

void tst_menubar::shortcutTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, keys);
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    QAction *a = bar->action(name);
    QVERIFY(a);
    // PortableText spells the sequence the same way on every platform, so "Ctrl+S" compares equal
    // even where the native text would differ.
    QCOMPARE(a->shortcut().toString(QKeySequence::PortableText), keys);
}

// Save and Save All share the S key and differ only by Shift. They are compared as key sequences,
// not as text.
void tst_menubar::saveAndSaveAllHaveDistinctKeys()
{
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    const QKeySequence save = bar->action("FileSave")->shortcut();
    const QKeySequence saveAll = bar->action("FileSaveAll")->shortcut();
    QCOMPARE(save, QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(saveAll, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    QVERIFY(save != saveAll);
}

void tst_menubar::aboutAndQuitRoles()
{
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    // These roles let Qt move About and Quit into an application menu on platforms that have one.
    // An ordinary item such as Open keeps NoRole.
    QCOMPARE(bar->action("FileAbout")->menuRole(), QAction::AboutRole);
    QCOMPARE(bar->action("FileQuit")->menuRole(), QAction::QuitRole);
    QCOMPARE(bar->action("FileOpen")->menuRole(), QAction::NoRole);
    QVERIFY(bar->action("FileUntitled")->isSeparator());
}

// setMenuBar hands each bar to its window, which deletes it, so no unique_ptr is used here. Two
// builds give two distinct bars with the same number of menus.
void tst_menubar::everyWindowBuildsItsOwnBar()
{
    QMainWindow w1, w2;
    MenuBar1 *b1 = MenuBar1::build(&w1);
    MenuBar1 *b2 = MenuBar1::build(&w2);
    w1.setMenuBar(b1);
    w2.setMenuBar(b2);
    QVERIFY(b1 != b2);
    QCOMPARE(w1.menuBar(), b1);
    QCOMPARE(b1->actions().size(), b2->actions().size());
}

void tst_menubar::windowHandlerRunsFirst()
{
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    QStringList calls;
    // The window binding returns true, so the application binding for the same name must not run:
    // calls ends up as just "window".
    bar->bind("FileOpen", [&] { calls << "window"; return true; });
    MenuBar1::bindApplication("FileOpen", [&] { calls << "app"; return true; });
    QVERIFY(bar->dispatch("FileOpen"));
    QCOMPARE(calls, QStringList{"window"});
}

void tst_menubar::applicationHandlerWhenWindowDeclines()
{
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    QStringList calls;
    // A window handler returning false passes the item on to the application handler. dispatch
    // reports what the handler that ran last returned: "about" runs but says false, so dispatch is
    // false.
    bar->bind("FileOpen", [&] { calls << "window"; return false; });
    MenuBar1::bindApplication("FileOpen", [&] { calls << "app"; return true; });
    MenuBar1::bindApplication("FileAbout", [&] { calls << "about"; return false; });
    QVERIFY(bar->dispatch("FileOpen"));
    QCOMPARE(calls, QStringList({"window", "app"}));
    QVERIFY(!bar->dispatch("FileAbout"));  // ran, said it did not handle it
    QCOMPARE(calls.last(), QStringLiteral("about"));
}

void tst_menubar::unhandledItemDoesNothing()
{
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    // An existing item with no binding and an unknown name both make dispatch return false, with
    // nothing called.
    QVERIFY(!bar->dispatch("EditCut"));
    QVERIFY(!bar->dispatch("NoSuchItem"));
}

void tst_menubar::quitRunsTheHook()
{
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    int quits = 0;
    MenuBar1::setQuitHook([&] { ++quits; });
    // Triggering the Quit action runs the hook exactly once. cleanup sets the hook back to an
    // empty function.
    bar->action("FileQuit")->trigger();
    QCOMPARE(quits, 1);
}

void tst_menubar::triggeringAnActionDispatches()
{
    std::unique_ptr<MenuBar1> bar(MenuBar1::build(nullptr));
    int news = 0, saves = 0;
    // trigger() goes through the same dispatch as a direct call. The application handler counts
    // even though it returns false, and two triggers of Save give two calls.
    MenuBar1::bindApplication("FileNewEditor", [&] { ++news; return false; });
    bar->bind("FileSave", [&] { ++saves; return true; });
    bar->action("FileNewEditor")->trigger();
    bar->action("FileSave")->trigger();
    bar->action("FileSave")->trigger();
    QCOMPARE(news, 1);
    QCOMPARE(saves, 2);
}

void tst_menubar::shortcutReachesHandler()
{
    QMainWindow w;
    MenuBar1 *bar = MenuBar1::build(&w);
    w.setMenuBar(bar);
    int saves = 0, saveAlls = 0;
    bar->bind("FileSave", [&] { ++saves; return true; });
    bar->bind("FileSaveAll", [&] { ++saveAlls; return true; });
    w.show();
    w.activateWindow();
    // Shortcuts reach actions only in an active window. Where the window cannot become active, the
    // test skips rather than fails.
    if (!QTest::qWaitForWindowActive(&w))
        QSKIP("no active window on this platform");
    // Ctrl+Shift+S comes first. If the bar matched on S alone, saves would already be 1 here.
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(saveAlls, 1);
    QCOMPARE(saves, 0);
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(saves, 1);
    QCOMPARE(saveAlls, 1);
}

QTEST_MAIN(tst_menubar)
#include "tst_menubar.moc"
