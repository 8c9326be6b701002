// The status line: left and right alignment, blank cases, and update() showing at once.

#include "editor/StatusText.h"
#include "editor/mytext.h"

#include <QFontMetricsF>
#include <QtTest>

#include <cmath>

namespace {

// Columns and rows that differ from the background (the top-left pixel when blank).
struct Ink {
    // Each edge is -1 until ink is found, and all four are set together, so checking left alone
    // tells whether any pixel differed.
    int left = -1, right = -1, top = -1, bottom = -1;
    bool any() const { return left >= 0; }
};

Ink inkOf(const QImage &img, QRgb background)
{
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixel(x, y) == background)
                continue;
            // The first differing pixel seeds all four edges; otherwise qMin would keep the
            // starting -1 for left and top.
            if (!ink.any()) {
                ink.left = ink.right = x;
                ink.top = ink.bottom = y;
            }
            ink.left = qMin(ink.left, x);
            ink.right = qMax(ink.right, x);
            ink.top = qMin(ink.top, y);
            ink.bottom = qMax(ink.bottom, y);
        }
    return ink;
}

QImage grabbed(QWidget &w)
{
    // Converting to RGB32 makes pixel() return opaque values, so they compare directly with the
    // palette colour's rgb() and with pixels of other grabs.
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb backgroundOf(const QWidget &w)
{
    // The Window colour of the palette serves as the blank colour for the alignment tests.
    return w.palette().color(QPalette::Window).rgb();
}

} // namespace

class tst_mytext : public QObject {
    Q_OBJECT
private slots:
    void startsEmptyAndLeftAligned();
    void alignment_data();
    void alignment();
    void rightAlignedTooWideCutsTheStart();
    void updateShowsAtOnce();
    void fileSizeText_data();
    void fileSizeText();
    void dimensionTextRunsTogether();
};

void tst_mytext::startsEmptyAndLeftAligned()
{
    mytext t;
    QCOMPARE(t.text, QString());
    QCOMPARE(t.align, 0);
    // mytext declares update(QString), which hides QWidget's update overloads, so these calls only
    // compile while the plain and rectangle forms stay reachable.
    t.update();  // the plain repaint request is still there
    t.update(QRect(0, 0, 1, 1));
}

void tst_mytext::alignment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("align");
    QTest::addColumn<QString>("expect");  // "blank", "left" or "right"
    QTest::newRow("left") << QStringLiteral("1,269.53 KB") << 0 << QStringLiteral("left");
    QTest::newRow("right") << QStringLiteral("800 x 600") << 1 << QStringLiteral("right");
    QTest::newRow("empty, left") << QString() << 0 << QStringLiteral("blank");
    QTest::newRow("empty, right") << QString() << 1 << QStringLiteral("blank");
    // Any align other than 0 or 1 still stores the text but paints nothing.
    QTest::newRow("align 2") << QStringLiteral("800 x 600") << 2 << QStringLiteral("blank");
    QTest::newRow("align -1") << QStringLiteral("800 x 600") << -1 << QStringLiteral("blank");
}

void tst_mytext::alignment()
{
    QFETCH(QString, text);
    QFETCH(int, align);
    QFETCH(QString, expect);
    mytext t;
    // A 200-pixel width leaves room to tell sides apart: left-aligned ink must end before 150 and
    // right-aligned ink must start after 50.
    t.resize(200, 20);
    t.align = align;
    t.update(text);
    QCOMPARE(t.text, text);

    // Every paint draws the stored line again, the same way.
    for (int paint = 0; paint < 2; ++paint) {
        const Ink ink = inkOf(grabbed(t), backgroundOf(t));
        if (expect == QLatin1String("blank")) {
            QVERIFY(!ink.any());
            continue;
        }
        QVERIFY(ink.any());
        const QFontMetricsF fm(t.font());
        // All ink must lie within one line's height, ascent plus descent rounded up.
        QVERIFY(ink.top >= 0 && ink.bottom <= std::ceil(fm.ascent() + fm.descent()));
        if (expect == QLatin1String("left")) {
            QVERIFY2(ink.left <= 2, qPrintable(QString::number(ink.left)));
            QVERIFY(ink.right < 150);
        } else {
            // Right-aligned ink must reach within three pixels of the right edge, mirroring the
            // two-pixel allowance on the left.
            QVERIFY2(ink.right >= t.width() - 3, qPrintable(QString::number(ink.right)));
            QVERIFY(ink.left > 50);
        }
    }
}

void tst_mytext::rightAlignedTooWideCutsTheStart()
{
    const QString line = QStringLiteral("A much longer line than the control");
    mytext wide;
    const double advance = QFontMetricsF(wide.font()).horizontalAdvance(line);
    // The wide control keeps the default left alignment and gets ten spare pixels, so it shows the
    // whole line uncut from its start.
    wide.resize(int(std::ceil(advance)) + 10, 20);
    wide.update(line);

    mytext narrow;
    narrow.resize(40, 20);
    narrow.align = 1;
    narrow.update(line);
    // A negative textX() means the text starts left of the control, so its start is clipped.
    const int x = narrow.textX();
    QVERIFY(x < 0);

    // The narrow control shows the end of the same line, shifted left by -x.
    const QImage a = grabbed(wide), b = grabbed(narrow);
    QVERIFY(inkOf(b, backgroundOf(narrow)).any());
    // With x negative, col - x looks further right in the wide image; for x = -100, narrow column
    // 0 must match wide column 100.
    for (int row = 0; row < b.height(); ++row)
        for (int col = 0; col < b.width(); ++col)
            QCOMPARE(b.pixel(col, row), a.pixel(col - x, row));
}

void tst_mytext::updateShowsAtOnce()
{
    QWidget window;
    window.resize(300, 60);
    auto *t = new mytext(&window);
    t->setGeometry(10, 10, 200, 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int paints = 0;
    // The filter counts Paint events reaching the control and returns false so each is still
    // delivered.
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
    t->installEventFilter(&counter);
    t->update(QStringLiteral("Reading a.jpg"));
    // The counter is read straight after the call without running the event loop, so a paint that
    // is only scheduled would leave it at 0.
    QCOMPARE(paints, 1);  // painted within the call, not later
    // With align 2, update() must still store the text and paint once, but the painted control
    // stays blank.
    t->align = 2;
    t->update(QStringLiteral("ignored"));
    QCOMPARE(paints, 2);
    QCOMPARE(t->text, QStringLiteral("ignored"));
    const QImage img = grabbed(*t);
    // The top-left pixel serves as background here, so any differing pixel means something was
    // drawn.
    QVERIFY(!inkOf(img, img.pixel(0, 0)).any());  // only cleared
}

// ---- the preview's status texts -----------------------------------------------------------

void tst_mytext::fileSizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // 1,300,000 / 1024 = 1269.53125, shown with two decimals and a thousands separator; 45 * 1024
    // divides exactly and shows no decimals.
    QTest::newRow("1,300,000 bytes") << qint64(1300000) << "New File Size:1,269.53K";
    QTest::newRow("whole kilobytes") << qint64(45 * 1024) << "New File Size:45K";
    QTest::newRow("nothing") << qint64(0) << "New File Size:0K";
}

void tst_mytext::fileSizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // The leading :: selects the free function, since the unqualified name would find this test
    // slot first.
    QCOMPARE(::fileSizeText(bytes), text);
}

void tst_mytext::dimensionTextRunsTogether()
{
    // Two spaces separate the width from "Height".
    QCOMPARE(dimensionText(800, 600), QStringLiteral("Width: 800  Height: 600"));
}

QTEST_MAIN(tst_mytext)
#include "tst_mytext.moc"
