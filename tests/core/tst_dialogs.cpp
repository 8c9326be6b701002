// The real dialogs behind the Dialogs interface: how a question looks (its icon, its width) and
// which button's index it returns.

#include "core/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

class tst_dialogs : public QObject {
    Q_OBJECT

    struct Shown {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text, informative;
        int textLines = 0, informativeLines = 0;  // lines the labels take on the screen
        int informativeWidth = 0, informativeAdvance = 0;
        QStringList buttons;
    };

    // Asks the real question; while it is up, records how it looks and presses `press`.
    static int ask(Shown &shown, const QString &message, const QString &explanation, bool caution,
                   const QString &press)
    {
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            // Whatever is found below, the question is answered, so that the test goes on.
            struct Answer {
                QMessageBox *box;
                const QString &press;
                ~Answer()
                {
                    for (QAbstractButton *b : box->buttons()) {
                        if (b->text() == press) {
                            b->click();
                            return;
                        }
                    }
                    box->reject();
                }
            } answer{box, press};
            QVERIFY(QTest::qWaitForWindowExposed(box));
            shown.icon = box->icon();
            for (QAbstractButton *b : box->buttons())
                shown.buttons << b->text();
            auto lines = [](const QLabel *l) {
                const QFontMetrics fm(l->font());
                return fm.boundingRect(l->contentsRect(), Qt::TextWordWrap, l->text()).height() / fm.lineSpacing();
            };
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                shown.text = label->text();
                shown.textLines = lines(label);
            }
            if (auto *info = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
                shown.informative = info->text();
                shown.informativeLines = lines(info);
                shown.informativeWidth = info->contentsRect().width();
                shown.informativeAdvance = QFontMetrics(info->font()).horizontalAdvance(info->text());
            }
        });
        QtDialogs real;
        return caution ? real.cautionQuestion(nullptr, message, explanation, QStringLiteral("Skip"), QString(),
                                              QStringLiteral("OverWrite"), 0)
                       : real.question(nullptr, message, explanation, QStringLiteral("Skip"), QString(),
                                       QStringLiteral("OverWrite"), 0);
    }

private slots:
    void overwriteQuestion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("short name") << QStringLiteral("Beach");
        QTest::newRow("name with spaces") << QStringLiteral("IMG 2034 holiday at the beach, final copy");
        QTest::newRow("one long word") << QStringLiteral("IMG_20340812_holiday_at_the_beach_final_copy_2");
    }
    void overwriteQuestion()
    {
        QFETCH(QString, name);
        const QString sentence = name + QStringLiteral(" already exists. Overwrite?");
        Shown shown;
        const int pressed = ask(shown, QStringLiteral("File Exists"), sentence, true,
                                QStringLiteral("OverWrite"));
        QCOMPARE(pressed, 2);
        QCOMPARE(shown.icon, QMessageBox::Warning);  // the caution sign
        QCOMPARE(shown.text, QStringLiteral("File Exists"));
        QCOMPARE(shown.informative, sentence);
        QCOMPARE(shown.buttons.size(), 2);
        // The whole sentence stands on one line: the name is not broken.
        QVERIFY2(shown.informativeWidth >= shown.informativeAdvance,
                 qPrintable(QStringLiteral("%1 < %2").arg(shown.informativeWidth).arg(shown.informativeAdvance)));
        QCOMPARE(shown.informativeLines, 1);
        QCOMPARE(shown.textLines, 1);
    }

    void keysAnswerEveryQuestion_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("withCancel");
        QTest::addColumn<int>("answer");
        QTest::newRow("Return") << int(Qt::Key_Return) << false << 0;
        QTest::newRow("Escape without a cancel button") << int(Qt::Key_Escape) << false << 0;
        QTest::newRow("Return with a cancel button") << int(Qt::Key_Return) << true << 0;
        QTest::newRow("Escape with a cancel button") << int(Qt::Key_Escape) << true << 1;
    }
    void keysAnswerEveryQuestion()
    {
        // Asked several times in a row, as Export All and the batch sheet ask: Return gives the
        // default button, Escape the cancel button (the default one when there is none).
        QFETCH(int, key);
        QFETCH(bool, withCancel);
        QFETCH(int, answer);
        for (int i = 0; i < 3; ++i) {
            QPointer<QMessageBox> shown;
            QTimer::singleShot(0, [&] {
                shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                QVERIFY(shown);
                QTest::keyClick(shown, Qt::Key(key));
            });
            // A key that answered nothing leaves the question up: "OverWrite" then ends it, and
            // the comparison below fails instead of the test hanging.
            QTimer guard;
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, this, [&] {
                for (QAbstractButton *b : shown ? shown->buttons() : QList<QAbstractButton *>())
                    if (b->text() == QLatin1String("OverWrite"))
                        b->click();
            });
            guard.start(3000);
            QtDialogs real;
            const int pressed = real.cautionQuestion(nullptr, QStringLiteral("File Exists"),
                                                     QStringLiteral("a%1.jpg already exists. Overwrite?").arg(i),
                                                     QStringLiteral("Skip"), withCancel ? QStringLiteral("Cancel") : QString(),
                                                     QStringLiteral("OverWrite"), 0);
            QCOMPARE(pressed, answer);
        }
    }

    void keysOfAnotherWindowStayThere()
    {
        // A question over one window leaves Return to a field in another window, which it
        // does not block; the question stays up.
        QWidget anchor, other;
        auto *field = new QLineEdit(&other);
        anchor.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QSignalSpy entered(field, &QLineEdit::returnPressed);
        bool stillUp = false;
        QTimer::singleShot(0, [&] {
            QPointer<QMessageBox> box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QTest::qWait(50);  // the question has taken the keyboard
            other.activateWindow();
            field->setFocus();
            if (QTest::qWaitForWindowActive(&other))
                QTest::keyClick(field, Qt::Key_Return);
            stillUp = box && box->isVisible();
            if (box)
                box->reject();
        });
        QtDialogs real;
        real.cautionQuestion(&anchor, QStringLiteral("File Exists"), QStringLiteral("a.jpg already exists. Overwrite?"),
                             QStringLiteral("Skip"), QString(), QStringLiteral("OverWrite"), 0);
        QCOMPARE(entered.count(), 1);
        QVERIFY(stillUp);
    }

    void ordinaryQuestionKeepsItsIcon()
    {
        Shown shown;
        QCOMPARE(ask(shown, QStringLiteral("Go on?"), QString(), false, QStringLiteral("Skip")), 0);
        QCOMPARE(shown.icon, QMessageBox::Question);
    }
};

QTEST_MAIN(tst_dialogs)
#include "tst_dialogs.moc"
