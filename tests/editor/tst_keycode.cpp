// The one mapping from Qt's keys to the key codes that every key handler receives.

#include "editor/KeyCode.h"

#include <QKeyEvent>
#include <QtTest>

// Each data row gives a Qt key and the text it types, and checks both namedKeyCode and keyCode.
class tst_keycode : public QObject {
    Q_OBJECT
private slots:
    void codes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("named");  // namedKeyCode
        QTest::addColumn<int>("code");   // keyCode
        QTest::newRow("Return") << int(Qt::Key_Return) << "\r" << 13 << 13;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << "\r" << 13 << 13;
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << "\b" << 8 << 8;
        // Delete gives the same code 8 as Backspace, so both remove entries.
        QTest::newRow("Delete") << int(Qt::Key_Delete) << "\x7f" << 8 << 8;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << "\x1b" << 27 << 27;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << "\t" << 9 << 9;
        // The arrow keys type no text, yet they get codes 28 to 31 from their Qt key alone.
        QTest::newRow("left") << int(Qt::Key_Left) << "" << 28 << 28;
        QTest::newRow("right") << int(Qt::Key_Right) << "" << 29 << 29;
        QTest::newRow("up") << int(Qt::Key_Up) << "" << 30 << 30;
        QTest::newRow("down") << int(Qt::Key_Down) << "" << 31 << 31;
        // Other keys: only the character they type, which the list handlers never see.
        QTest::newRow("a letter") << int(Qt::Key_A) << "a" << 0 << 97;
        // Here the typed text alone decides the result: "\b" gives 8, even though the Qt key is H.
        QTest::newRow("Ctrl+H types a backspace") << int(Qt::Key_H) << "\b" << 0 << 8;
        QTest::newRow("a key that types nothing") << int(Qt::Key_F5) << "" << 0 << 0;
    }
    void codes()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, named);
        QFETCH(int, code);
        // The event is built without modifiers, so the results depend only on the key and its
        // text.
        const QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCOMPARE(int(namedKeyCode(&e)), named);
        QCOMPARE(keyCode(&e), code);
    }
};

// No widgets are made here, so QTEST_GUILESS_MAIN's core application is enough.
QTEST_GUILESS_MAIN(tst_keycode)
#include "tst_keycode.moc"
