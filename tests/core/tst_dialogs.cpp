// The real dialogs behind the Dialogs interface: how a question looks (its icon, its width) and
// which button's index it returns.

#include "core/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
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

    void ordinaryQuestionKeepsItsIcon()
    {
        Shown shown;
        QCOMPARE(ask(shown, QStringLiteral("Go on?"), QString(), false, QStringLiteral("Skip")), 0);
        QCOMPARE(shown.icon, QMessageBox::Question);
    }
};

QTEST_MAIN(tst_dialogs)
#include "tst_dialogs.moc"
