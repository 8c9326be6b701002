// The about window: one at a time, made again after it was closed, not modal, the version
// filled in, the product picture stretched over its square (read once and kept), and the link
// that opens our web page.

#include "TestSupport.h"

#include "core/App.h"
#include "core/MenuBar1.h"
#include "core/Preferences.h"
#include "dialogs/Sheets.h"
#include "dialogs/about.h"
#include "editor/Canvas.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Four quadrants of distinct colours, so that stretching can be seen.
QImage quadrants(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // The left half is red above and blue below, and the right half is green above and black
    // below. The splits fall at w / 2 and h / 2.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, x < w / 2 ? (y < h / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255))
                                         : (y < h / 2 ? qRgb(0, 255, 0) : qRgb(0, 0, 0)));
    return img;
}

// Grabs what Canvas1 paints and converts it to RGB32, so that pixels compare equal to the opaque
// values that qRgb gives.
QImage canvasPixels(about *w) { return w->Canvas1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

class tst_about : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // One application serves the whole test class. It is made in initTestCase and destroyed in
    // cleanupTestCase.
    std::unique_ptr<App> app_;

    // Closing deletes the window, but only later, so the QPointer is polled until it turns null.
    // The next test can then expect no window at all.
    void closeAbout()
    {
        QPointer<about> w = about::existing();
        if (w) {
            w->close();
            QTRY_VERIFY(w.isNull());
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The window shows this version in StaticText2. closedThenMadeAgain changes it and then
        // sets it back.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.7.1"));
        // Keeps preferences in the temporary folder. cleanupTestCase sets the store folder back to
        // an empty path.
        Preferences::setStoreFolder(dir_.filePath(QStringLiteral("store")));
        app_ = std::make_unique<App>();
        app_->Event_Open();
        installSheets(*app_);
        MenuBar1::clearApplicationHandlers();
    }
    void cleanupTestCase()
    {
        closeAbout();
        app_.reset();
        Preferences::setStoreFolder(QString());
        // The tests point the picture at temporary files, so the resource path is restored at the
        // end.
        setKestrovaPictureFile(QStringLiteral(":/Kestrova.png"));
    }
    // Every test starts with no about window, which oneWindowNotModal checks first.
    void cleanup() { closeAbout(); }

    void oneWindowNotModal()
    {
        QVERIFY(!about::existing());
        QVERIFY(!app_->_FileAbout_Action());  // the application's About Kestrova
        // The action has made the window, and about::existing returns it.
        QPointer<about> first = about::existing();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(first->isWindow());
        QCOMPARE(first->windowModality(), Qt::NonModal);
        QCOMPARE(first->windowTitle(), QStringLiteral("About Kestrova"));
        // The window is fixed at 380 by 162, and equal minimum and maximum sizes keep it from
        // being resized.
        QCOMPARE(first->size(), QSize(380, 162));
        QCOMPARE(first->minimumSize(), first->maximumSize());  // not resizable

        // A second request shows the window that already exists instead of making another one.
        showAboutWindow();
        QCOMPARE(about::existing(), first.data());
        QCOMPARE(first->parentWidget(), nullptr);  // the application's, not an editor's
    }

    void theTexts()
    {
        showAboutWindow();
        about *w = about::existing();
        QCOMPARE(w->StaticText1->text(), QStringLiteral("Kestrova"));
        QVERIFY(w->StaticText1->font().bold());
        QCOMPARE(w->StaticText2->text(), QStringLiteral("2.7.1"));
        QCOMPARE(w->StaticText3->text().count(QLatin1Char('\n')), 1);  // two lines of credits
        QCOMPARE(w->StaticText4->text(), about::kLinkText);
        QVERIFY(w->StaticText4->font().underline());
        // Blue, underlined text over the window's white background is what the tests expect of the
        // link label StaticText4.
        QCOMPARE(w->StaticText4->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(w->palette().color(QPalette::Window), QColor(255, 255, 255));
    }

    void closedThenMadeAgain()
    {
        showAboutWindow();
        QPointer<about> first = about::existing();
        first->close();
        QTRY_VERIFY(first.isNull());  // closing destroys it
        QVERIFY(!about::existing());

        // The version is read when a window is made, so the new window shows the new value. The
        // value is set back afterwards for later tests.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.8"));
        showAboutWindow();
        QPointer<about> second = about::existing();
        QVERIFY(second);
        QVERIFY(second->isVisible());
        QCOMPARE(second->StaticText2->text(), QStringLiteral("2.8"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.7.1"));
    }

    void theLinkOpensOurPage_data()
    {
        // The link must react to each of the three buttons.
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("left button") << Qt::LeftButton;
        QTest::newRow("right button") << Qt::RightButton;
        QTest::newRow("middle button") << Qt::MiddleButton;
    }
    void theLinkOpensOurPage()
    {
        QFETCH(Qt::MouseButton, button);
        // ScriptedDialogs records each page asked for in urls.
        ScriptedDialogs dialogs;
        showAboutWindow();
        about *w = about::existing();
        const QStringList texts{w->StaticText1->text(), w->StaticText2->text(), w->StaticText3->text(),
                                w->StaticText4->text()};
        // (100, 10) lies on the label. The page is requested on the press itself, so urls already
        // holds it before the release.
        QTest::mousePress(w->StaticText4, button, Qt::NoModifier, QPoint(100, 10));
        QCOMPARE(dialogs.urls, QStringList{about::kWebAddress});  // at the press
        QTest::mouseRelease(w->StaticText4, button, Qt::NoModifier, QPoint(100, 10));
        // The release adds no second request.
        QCOMPARE(dialogs.urls, QStringList{about::kWebAddress});
        QVERIFY(about::kWebAddress.startsWith(QLatin1String("https://")));
        // The click leaves every text of the window as it was, and the window stays open.
        QCOMPARE((QStringList{w->StaticText1->text(), w->StaticText2->text(), w->StaticText3->text(),
                              w->StaticText4->text()}),
                 texts);
        QVERIFY(w->isVisible());
        // Calling the press handler directly returns false and requests the page again, which
        // makes two requests in all.
        QVERIFY(!w->StaticText4_MouseDown(0, 0));
        QCOMPARE(dialogs.urls.size(), 2);
    }

    void thePictureFillsItsSquare_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("256 by 128, squeezed") << QSize(256, 128);
        QTest::newRow("64 by 64, enlarged") << QSize(64, 64);
        QTest::newRow("128 by 128") << QSize(128, 128);
    }
    void thePictureFillsItsSquare()
    {
        QFETCH(QSize, size);
        // Each row writes its own file, named after its size.
        const QString path = dir_.filePath(QStringLiteral("picture-%1x%2.png").arg(size.width()).arg(size.height()));
        QVERIFY(quadrants(size.width(), size.height()).save(path, "PNG"));
        setKestrovaPictureFile(path);
        showAboutWindow();
        const QImage shown = canvasPixels(about::existing());
        // The picture covers a 128 by 128 square whatever its own size: 256 by 128 is squeezed
        // across, and 64 by 64 is enlarged.
        QCOMPARE(shown.size(), QSize(128, 128));
        // Each quadrant of the picture covers the matching quarter of the square.
        QCOMPARE(shown.pixel(10, 10), qRgb(255, 0, 0));
        QCOMPARE(shown.pixel(117, 10), qRgb(0, 255, 0));
        QCOMPARE(shown.pixel(10, 117), qRgb(0, 0, 255));
        QCOMPARE(shown.pixel(117, 117), qRgb(0, 0, 0));
        // (60, 60) and (67, 67) sit on either side of the centre at 64, so the quadrant borders
        // fall at the halves of the square.
        QCOMPARE(shown.pixel(60, 60), qRgb(255, 0, 0));
        QCOMPARE(shown.pixel(67, 67), qRgb(0, 0, 0));
    }

    void aMissingPictureLeavesTheSquareWhite()
    {
        const QString path = dir_.filePath(QStringLiteral("later.png"));
        // Removes any leftover, so the file is surely missing.
        QFile::remove(path);
        setKestrovaPictureFile(path);
        // Setting a new file drops the picture kept from an earlier test. With no file there,
        // Kestrova() gives a null image.
        QVERIFY(Kestrova().isNull());
        // The window still opens without a picture.
        showAboutWindow();
        about *w = about::existing();
        QVERIFY(w->isVisible());
        QImage shown = canvasPixels(w);
        for (QPoint at : {QPoint(0, 0), QPoint(64, 64), QPoint(127, 127)})
            QCOMPARE(shown.pixel(at), qRgb(255, 255, 255));

        // A file put in place while the program runs shows at the next paint.
        QVERIFY(quadrants(64, 64).save(path, "PNG"));
        // Grabbing again repaints the canvas, and since no picture was kept, that paint reads the
        // file that is now present.
        shown = canvasPixels(w);
        QCOMPARE(shown.pixel(10, 10), qRgb(255, 0, 0));

        // Once read, it is kept: a new window shows it although the file is gone.
        QVERIFY(QFile::remove(path));
        closeAbout();
        // A fresh window paints from the kept picture. The black at (117, 117) is the bottom-right
        // quadrant of the file that was just removed.
        showAboutWindow();
        shown = canvasPixels(about::existing());
        QCOMPARE(shown.pixel(117, 117), qRgb(0, 0, 0));
        QVERIFY(!Kestrova().isNull());
    }

    void theProgramsPicture()
    {
        // The product picture of the source tree (the program has it among its resources).
        setKestrovaPictureFile(QStringLiteral(KESTROVA_SOURCE_DIR "/resources/Kestrova.png"));
        // KESTROVA_SOURCE_DIR is given when the test is built, and reading the picture from there
        // must succeed.
        QVERIFY(!Kestrova().isNull());
        showAboutWindow();
        const QImage shown = canvasPixels(about::existing());
        QCOMPARE(shown.size(), QSize(128, 128));

        // The test is not built with the program's resources: the accessor then gives nothing
        // and the window still opens.
        closeAbout();
        setKestrovaPictureFile(QStringLiteral(":/Kestrova.png"));
        // Holds whether or not the resource is built in: the accessor is null exactly when the
        // resource file does not exist.
        QCOMPARE(Kestrova().isNull(), !QFile::exists(QStringLiteral(":/Kestrova.png")));
        showAboutWindow();
        // The window opens in either case.
        QVERIFY(about::existing()->isVisible());
    }
};

QTEST_MAIN(tst_about)
#include "tst_about.moc"
