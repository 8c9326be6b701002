// The preview: the scale rule as the editor applies it, the size lines, the three layouts of the
// preview area, centring, the scroll bars, the wheel and the suspended renders.

#include "EditorFixture.h"
#include "TestSupport.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/MenuBar1.h"
#include "core/Preferences.h"
#include "core/PictureMemory.h"
#include "core/Render.h"
#include "core/Util.h"
#include "editor/StatusText.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/ToolLabel.h"
#include "editor/mytext.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

using testsupport::solid;

// Compares only the red, green and blue channels, each within the tolerance, and ignores alpha.
// JPEG output and scaling shift colours slightly, so exact equality would fail on rendered pixels.
bool near(QRgb a, QRgb b, int tolerance = 10)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Turns the wheel over a widget by whole notches; positive notches turn it down (towards the user).
void wheel(QWidget *w, int notches)
{
    // The event is aimed at the widget's centre, so it lands inside whatever area the widget
    // reacts to.
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // Qt's angle delta counts eighths of a degree, and 120 is one standard notch. A negative y
    // means turning down, so 3 notches send an angle delta of (0, -360). The pixel delta is left
    // empty, so only the angle delta carries the turn.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // sendEvent delivers the event synchronously, so the scroll bar's new value can be read right
    // after the call returns.
    QApplication::sendEvent(w, &e);
}

}  // namespace

// QtTest runs each private slot as a test. init and cleanup wrap every test and every data row, so
// each one gets a fresh Editor. The App is made once and is shared by the whole run.
class tst_preview : public QObject {
    Q_OBJECT

    QTemporaryDir storeDir_;
    // Started in initTestCase against the temporary store directory and stopped in
    // cleanupTestCase. It outlives every Editor made in init.
    std::unique_ptr<App> app_;
    // A QPointer, so it reads as null rather than dangling if the editor is destroyed by some
    // other route.
    QPointer<Editor> editor_;

    // Adds a picture-data entry and makes it the working picture.
    void show(const QImage &pic, const QString &name = QStringLiteral("Pic"))
    {
        // The editor's show helper adds the picture and then selects the last index of images. It
        // relies on that index being the entry just added.
        editor_->add(pic, name, QDateTime::currentDateTime(), QString());
        editor_->selectEntry(int(editor_->images.size()) - 1);
        // A QVERIFY failure inside a helper only returns from the helper; the calling test records
        // the failure and goes on running.
        QVERIFY(testsupport::settle(editor_));
    }
    // Renders again at the editor's current settings and lays out twice, so that the buffer has
    // the size that the canvas took in the first pass.
    void rerender()
    {
        // Starting at the Scale stage rebuilds both the scaled picture and the compressed picture
        // from the current scale, mode and quality.
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        // This is the second layout pass. After it, the buffer matches the canvas size chosen in
        // the first pass, which the scroll-range checks depend on.
        editor_->UpdatePreview();
    }
    // The pixel of the working picture that the preview shows at buffer point p.
    QPoint pictureAt(QPoint p) const
    {
        // Takes away the picture's centring offset, then adds the scroll position. For example,
        // with both offsets 0 and the bars at 200 and 100, buffer point (10, 10) maps to picture
        // pixel (210, 110).
        return p - QPoint(editor_->Xoff, editor_->yoff) + QPoint(editor_->hscroll->value(), editor_->vscroll->value());
    }

private slots:
    // The application and its store are created once for the whole run; clearing the menu bar
    // handlers happens once with them.
    void initTestCase()
    {
        app_ = testsupport::startApp(storeDir_.path());
        MenuBar1::clearApplicationHandlers();
    }
    void cleanupTestCase()
    {
        testsupport::stopApp(app_);
    }
    // The App persists across tests, so its scale, mode, quality and watermark are reset here
    // before the new Editor is made. That way no test sees a setting left by the one before.
    void init()
    {
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 85;
        app_->watermark = false;
        app_->watermarkimage = QImage();
        editor_ = new Editor();
    }
    void cleanup()
    {
        // The editor is deleted first, then the pools are drained. Work started for this editor
        // therefore finishes before the next test builds its own.
        delete editor_.data();
        testsupport::waitForPools();
    }

    // ---- the scale rule and the status lines ----

    void scaleRule_data()
    {
        // Mode 1 is the long-side fit and mode 0 is percent, as the rows use them. Scale is then a
        // pixel length or a percentage.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("original");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QSize>("output");
        // For the landscape fit, 800 over the long side of 4000 gives 0.2, and 4000x3000 becomes
        // 800x600. For portrait, 800 over 1600 gives 0.5.
        QTest::newRow("fit 800, landscape") << 1 << 800 << QSize(4000, 3000) << 0.2 << QSize(800, 600);
        QTest::newRow("fit 800, portrait") << 1 << 800 << QSize(1200, 1600) << 0.5 << QSize(600, 800);
        // The fit rule would give 5000 / 400 = 12.5, but the factor is capped at 1.0 so the
        // picture is never enlarged.
        QTest::newRow("fit never enlarges") << 1 << 5000 << QSize(400, 300) << 1.0 << QSize(400, 300);
        QTest::newRow("fit exactly the long side") << 1 << 400 << QSize(400, 300) << 1.0 << QSize(400, 300);
        QTest::newRow("percent 50") << 0 << 50 << QSize(400, 300) << 0.5 << QSize(200, 150);
        QTest::newRow("percent 250 enlarges") << 0 << 250 << QSize(40, 30) << 2.5 << QSize(100, 75);
        // 101 x 0.5 = 50.5 becomes 51, and 33 x 0.5 = 16.5 becomes 17, so halves round up.
        QTest::newRow("percent rounds to nearest") << 0 << 50 << QSize(101, 33) << 0.5 << QSize(51, 17);
    }
    void scaleRule()
    {
        QFETCH(int, mode);
        QFETCH(int, scale);
        QFETCH(QSize, original);
        QFETCH(double, factor);
        QFETCH(QSize, output);
        show(solid(original.width(), original.height(), QColor(90, 140, 200)));
        // The mode and scale are set on the editor itself, not on the App, and the next rerender
        // uses them.
        editor_->mode = ScaleMode(mode);
        editor_->setScale(scale);
        rerender();
        // QCOMPARE on doubles uses QtTest's fuzzy comparison, so 0.2 computed as 800.0 / 4000
        // still matches.
        QCOMPARE(editor_->getscale(), factor);
        QCOMPARE(editor_->scaledPicture().size(), output);
        QCOMPARE(editor_->compressedPicture().size(), output);
        // Two spaces separate the width and height parts of the line.
        QCOMPARE(editor_->dimensioninfo->text,
                 QStringLiteral("Width: %1  Height: %2").arg(output.width()).arg(output.height()));
    }

    void modeWithoutARuleShowsNoPicture()
    {
        // A mode without a scale rule gives no output: the preview and both lines say so rather
        // than keep describing the rendering made under the mode before.
        show(solid(400, 300, Qt::darkGreen));
        // Mode value 2 has no rule, and getscale answers 0.0 for it. The test expects the render
        // that follows to produce nothing.
        editor_->mode = ScaleMode(2);
        QCOMPARE(editor_->getscale(), 0.0);
        rerender();
        QVERIFY(editor_->scaledPicture().isNull());
        QVERIFY(editor_->compressedPicture().isNull());
        QCOMPARE(editor_->dimensioninfo->text, QString());
        QCOMPARE(editor_->sizeinfo->text, QString());
        // Switching back to percent at 100 must bring the full-size output and its dimension line
        // back.
        editor_->mode = ScaleMode::Percent;
        rerender();
        QCOMPARE(editor_->scaledPicture().size(), QSize(400, 300));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(400, 300));
    }

    void entryWithoutAPictureShowsNone_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("selected") << "none";
        QTest::newRow("then the scale") << "scale";
        QTest::newRow("then the quality") << "quality";
    }
    void entryWithoutAPictureShowsNone()
    {
        // An entry whose file has gone since it was loaded has no picture: selecting it, and any
        // change of the settings after, leaves no rendering of the entry before on view, in
        // the lines or in scaled (which Copy and Export read).
        QFETCH(QString, change);
        // The temporary directory is removed when the test ends. The file is deleted inside the
        // test body while its entry exists.
        QTemporaryDir dir;
        const QString file = testsupport::writeFile(dir.filePath("gone.jpg"), imaging::encodeJpeg(solid(64, 48, Qt::blue), 90));
        show(solid(400, 300, Qt::darkGreen));
        // Loading the file makes it the second entry, after the picture shown just before.
        editor_->handleFile(file);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->images.size(), size_t(2));
        // Entry 0 is selected before the file is removed. Entry 1 is therefore selected only after
        // its file is gone.
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(QFile::remove(file));
        editor_->selectEntry(1);
        QVERIFY(testsupport::settle(editor_));
        // The "none" row changes nothing after the selection, so only the selection itself is
        // checked.
        if (change == QLatin1String("scale")) {
            editor_->setScale(50);
            editor_->rerender(Editor::RenderStage::Scale);
        } else if (change == QLatin1String("quality")) {
            editor_->quality = 30;
            editor_->rerender(Editor::RenderStage::Quality);
        }
        QVERIFY(testsupport::settle(editor_));
        // All three pictures and both lines must be empty, whichever row ran.
        QVERIFY(editor_->originalPicture().isNull());
        QVERIFY(editor_->scaledPicture().isNull());
        QVERIFY(editor_->compressedPicture().isNull());
        QCOMPARE(editor_->dimensioninfo->text, QString());
        QCOMPARE(editor_->sizeinfo->text, QString());
    }

    void outputUnderOnePixelShowsNoPicture()
    {
        // The scale is set before the picture is shown, so the very first render already runs at
        // 10 %.
        editor_->setScale(10);
        show(solid(30, 4, Qt::red));  // 3 by 0 at 10 %
        QVERIFY(editor_->scaledPicture().isNull());
        QVERIFY(editor_->compressedPicture().isNull());
        // With one entry the canvas starts at x = 0 even though there is no picture to draw.
        QCOMPARE(editor_->Canvas1->x(), 0);  // the single-image layout, without a picture
        // The centre of the buffer shows the white single-entry background, not a picture.
        QCOMPARE(QColor(editor_->preview.pixel(editor_->preview.width() / 2, editor_->preview.height() / 2)),
                 QColor(Qt::white));
        // A press on it starts no selection.
        QCOMPARE(editor_->Canvas1_MouseDown(editor_->preview.width() / 2, editor_->preview.height() / 2), false);
    }

    void sizeLineCountsTheJpegBytes_data()
    {
        QTest::addColumn<int>("quality");
        QTest::newRow("quality 85") << 85;
        QTest::newRow("quality 10") << 10;
        // Both the editor and the reference renderCompressed call get the same out-of-range value.
        // These rows therefore require the two to agree on the clamped quality.
        QTest::newRow("quality 0 is clamped") << 0;
        QTest::newRow("quality 150 is clamped") << 150;
    }
    void sizeLineCountsTheJpegBytes()
    {
        QFETCH(int, quality);
        const QImage pic = testsupport::gradient(300, 200);
        show(pic);
        editor_->quality = quality;
        rerender();
        QVERIFY(!editor_->compressedPicture().isNull());
        // The reference byte count comes from encoding the editor's own scaled picture at the same
        // quality, so only the compression step is being compared.
        const qint64 bytes = renderCompressed(editor_->scaledPicture(), quality).bytes.size();
        QVERIFY(bytes > 0);
        // The count is shown in kilobytes of 1024 bytes, with thousands separators and at most two
        // decimals.
        QCOMPARE(editor_->sizeinfo->text, QStringLiteral("New File Size:") + Format(bytes / 1024.0, "###,###.##") + "K");
        // The pattern allows 1 to 3 leading digits, comma-separated groups of three, and an
        // optional one- or two-digit fraction, followed by K.
        static const QRegularExpression shape(QStringLiteral("^New File Size:\\d{1,3}(,\\d{3})*(\\.\\d{1,2})?K$"));
        QVERIFY2(shape.match(editor_->sizeinfo->text).hasMatch(), qPrintable(editor_->sizeinfo->text));
        // 1300000 / 1024 = 1269.53125, which prints as 1,269.53 with a thousands comma.
        QCOMPARE(fileSizeText(1300000), QStringLiteral("New File Size:1,269.53K"));
    }

    void watermarkIsInTheScaledPicture()
    {
        const QImage pic = solid(300, 200, QColor(30, 30, 200));
        show(pic);
        // Without the watermark the scaled picture is the original resized, nothing more.
        QCOMPARE(editor_->scaledPicture(), renderScaled(pic, 1.0, WatermarkSettings()));
        const QImage plain = editor_->scaledPicture();

        // The watermark is switched on in the App after the editor exists, and the test expects
        // the next render to use it.
        app_->watermark = true;
        app_->watermarkimage = testsupport::gradient(40, 20);  // its top-left colour is neutral
        rerender();
        // The watermark changes pixels but not the output size or the dimension line.
        QCOMPARE(editor_->scaledPicture().size(), plain.size());
        QVERIFY(editor_->scaledPicture() != plain);
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(300, 200));
    }

    // Rendering runs on the pool: the window shows the last finished rendering until the newest
    // request's arrives; what is shown and the size line then belong to the last settings.
    void latestRenderingWins()
    {
        show(testsupport::gradient(640, 480));
        // This is the finished rendering on view before the burst of requests.
        const QImage shown = editor_->compressedPicture();
        const QString size = editor_->sizeinfo->text;
        // Eleven quality requests, 10, 13, ... 40, are queued back to back without waiting.
        for (int q = 10; q <= 40; q += 3) {
            editor_->quality = q;
            editor_->rerender(Editor::RenderStage::Quality);
        }
        editor_->setScale(50);
        editor_->rerender(Editor::RenderStage::Scale);
        editor_->quality = 42;
        editor_->rerender(Editor::RenderStage::Quality);  // builds on the new scale on its way
        // Checked straight after the last request: it is still pending, and the picture and size
        // line are still those of the rendering made before the burst.
        QVERIFY(editor_->renderingPending());
        QCOMPARE(editor_->compressedPicture().cacheKey(), shown.cacheKey());
        QCOMPARE(editor_->sizeinfo->text, size);

        QVERIFY(testsupport::settle(editor_));
        QVERIFY(!editor_->renderingPending());
        // The expected result is the last settings combined: 640x480 at 50 % is 320x240,
        // compressed at quality 42.
        const Compressed want = renderCompressed(renderScaled(testsupport::gradient(640, 480), 0.5, WatermarkSettings()), 42);
        QCOMPARE(editor_->scaledPicture().size(), QSize(320, 240));
        QCOMPARE(editor_->compressedPicture(), want.picture);
        QCOMPARE(editor_->sizeinfo->text, fileSizeText(want.bytes.size()));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(320, 240));
        // Waits until every pool worker has finished. The later comparison then proves that
        // results from older requests, arriving after the newest one, did not replace it.
        QTRY_COMPARE(imaging::workPool()->activeThreadCount(), 0);  // late results are dropped
        QCOMPARE(editor_->compressedPicture(), want.picture);
    }

    // A rendering that does not fit beside memory kept only for speed has that memory given up
    // and starts once it is back: it does not run over the limit while something optional is
    // left to give way.
    void renderingWaitsForMemoryKeptForSpeed()
    {
        show(testsupport::gradient(400, 300));
        PictureMemory &memory = PictureMemory::instance();
        // Memory kept for speed elsewhere is released first, so the only optional memory left is
        // the lease made below.
        imaging::releaseKeptPictureMemory();  // else it would give way first
        const qint64 oldLimit = memory.limit();
        // The limit is set 64 MiB (64 << 20 bytes) above what is in use now.
        memory.setLimit(memory.inUse() + (qint64(64) << 20));
        // The lease takes all the remaining headroom, so any rendering needs memory beyond the
        // limit.
        PictureMemory::Lease kept = memory.tryAcquire(memory.limit() - memory.inUse());
        QVERIFY(kept);
        QObject context;
        bool askedToGiveUp = false;
        // The lease is marked optional. Its callback only records that it was asked to give way
        // and does not release anything, so the rendering has to keep waiting.
        kept.setOptional(&context, [&askedToGiveUp] { askedToGiveUp = true; });
        kept.settle();

        editor_->setScale(50);
        editor_->rerender(Editor::RenderStage::Scale);
        QTRY_VERIFY(askedToGiveUp);
        // After a short wait the rendering is still pending and usage is still within the limit.
        // It neither started over the limit nor dropped its request.
        QTest::qWait(50);
        QVERIFY(editor_->renderingPending());
        QVERIFY(memory.inUse() <= memory.limit());
        // Releasing the lease frees the headroom. The rendering then runs, and 400x300 at 50 %
        // gives 200x150.
        kept.release();
        QTRY_VERIFY(!editor_->renderingPending());
        QCOMPARE(editor_->scaledPicture().size(), QSize(200, 150));
        memory.setLimit(oldLimit);
    }

    // Coming back to the entry just left shows its rendering again at once, while the settings
    // that made it hold; after a change it is rendered anew.
    void entryJustLeftKeepsItsRendering()
    {
        // Three JPEG files 300, 310 and 320 pixels wide, so each entry can be told apart by the
        // original picture's width.
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i) {
            QImage pic = testsupport::gradient(300 + 10 * i, 200);
            editor_->handleFile(testsupport::writeFile(dir.filePath(QStringLiteral("p%1.jpg").arg(i)),
                                                       imaging::encodeJpeg(pic, 90)));
        }
        QCOMPARE(int(editor_->images.size()), 3);
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        const qint64 first = editor_->compressedPicture().cacheKey();
        editor_->selectEntry(1);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->originalPicture().width(), 310);
        editor_->selectEntry(0);
        // Checked without settling: returning to entry 0 has nothing pending, and the compressed
        // picture has the same cache key as before, so the earlier rendering is reused.
        QVERIFY(!editor_->renderingPending());
        QCOMPARE(editor_->compressedPicture().cacheKey(), first);
        QCOMPARE(editor_->originalPicture().width(), 300);

        editor_->selectEntry(1);
        QVERIFY(testsupport::settle(editor_));
        // The quality changes while entry 1 is on view, with no rerender. Going back to entry 0
        // must then produce a new rendering at quality 30 rather than reuse the old one.
        editor_->quality = 30;
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(editor_->compressedPicture().cacheKey() != first);
        const Compressed want = renderCompressed(editor_->scaledPicture(), 30);
        QCOMPARE(editor_->sizeinfo->text, fileSizeText(want.bytes.size()));
    }

    void suspendedRendersChangeNothing()
    {
        show(testsupport::gradient(300, 200));
        const qint64 scaledKey = editor_->scaledPicture().cacheKey();
        const qint64 compressedKey = editor_->compressedPicture().cacheKey();
        const QString dimensions = editor_->dimensioninfo->text;
        const QString size = editor_->sizeinfo->text;
        // While suspendUpdate is set, a rerender with a new scale and quality must leave the
        // pictures and both lines exactly as they were, down to their cache keys.
        editor_->suspendUpdate = true;
        editor_->setScale(50);
        editor_->quality = 20;
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->scaledPicture().cacheKey(), scaledKey);
        QCOMPARE(editor_->compressedPicture().cacheKey(), compressedKey);
        QCOMPARE(editor_->dimensioninfo->text, dimensions);
        QCOMPARE(editor_->sizeinfo->text, size);
        editor_->suspendUpdate = false;
        // Once the flag is cleared, the same request takes effect, and 300x200 at 50 % gives
        // 150x100.
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->scaledPicture().size(), QSize(150, 100));
    }

    // ---- layouts ----

    void layoutByNumberOfEntries_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("rendered");
        QTest::addColumn<int>("canvasLeft");
        QTest::addColumn<bool>("listShown");
        // An invalid colour marks the drop-zone row, whose background is checked for transparency
        // rather than for a colour.
        QTest::addColumn<QColor>("background");  // invalid: transparent (the drop zone)
        QTest::newRow("no entry: drop zone") << 0 << false << 0 << false << QColor();
        QTest::newRow("one entry") << 1 << true << 0 << false << QColor(255, 255, 255);
        // With more than one entry the canvas moves right by 156 pixels to make room for the entry
        // list, and the background turns grey.
        QTest::newRow("two entries") << 2 << true << 156 << true << QColor(180, 180, 180);
        QTest::newRow("five entries") << 5 << true << 156 << true << QColor(180, 180, 180);
        // Entries added but not rendered yet: the layout follows the count, no picture is drawn.
        QTest::newRow("one entry, not rendered") << 1 << false << 0 << false << QColor(255, 255, 255);
        QTest::newRow("two entries, not rendered") << 2 << false << 156 << true << QColor(180, 180, 180);
    }
    void layoutByNumberOfEntries()
    {
        QFETCH(int, entries);
        QFETCH(bool, rendered);
        QFETCH(int, canvasLeft);
        QFETCH(bool, listShown);
        QFETCH(QColor, background);
        // Entries are only added here. Unless the row asks for rendering, none is selected, so
        // nothing is rendered.
        for (int i = 0; i < entries; ++i)
            editor_->add(solid(120, 80, QColor(200, 40, 40)), QStringLiteral("E%1").arg(i), QDateTime::currentDateTime(),
                         QString());
        if (rendered) {
            // Rows with rendering always have at least one entry, so entries - 1 is a valid index.
            editor_->selectEntry(entries - 1);
            QVERIFY(testsupport::settle(editor_));
        }
        editor_->UpdatePreview();
        Editor *e = editor_;
        const int ww = e->windowWidth();

        QCOMPARE(e->Canvas1->x(), canvasLeft);
        // The canvas and the buffer both fill the window width left over after the list column.
        QCOMPARE(e->Canvas1->width(), ww - canvasLeft);
        QCOMPARE(e->preview.width(), ww - canvasLeft);
        QCOMPARE(!e->imagelistCanvas->isHidden(), listShown);
        QCOMPARE(!e->ScrollBar1->isHidden(), listShown);
        QCOMPARE(!e->BevelButton1->isHidden(), listShown);
        QCOMPARE(!e->BevelButton2->isHidden(), listShown);
        QCOMPARE(!e->sizeinfo->isHidden(), entries > 0);
        QCOMPARE(!e->dimensioninfo->isHidden(), entries > 0);
        // A 120x80 picture fits every layout, so neither scroll bar is shown in any row.
        QVERIFY(e->vscroll->isHidden());
        QVERIFY(e->hscroll->isHidden());
        for (ToolLabel *t : {e->ToolExport, e->ToolExportAll, e->ToolRotate})
            QCOMPARE(t->isEnabled(), entries > 0);
        // Crop stays disabled in every row, including the rows that have entries.
        QVERIFY(!e->ToolCrop->isEnabled());

        const QImage &p = e->preview;
        if (!background.isValid()) {
            // Transparent, frame included, except the grey label with its white text.
            QCOMPARE(qAlpha(p.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(p.pixel(5, p.height() / 2)), 0);
            // The label width is measured with an 18-pixel font. The expected label box is centred
            // on the buffer and extends 5 pixels left of the text.
            const double sw = QFontMetricsF([] { QFont f; f.setPixelSize(18); return f; }())
                                  .horizontalAdvance(QStringLiteral("Drop Images, Files or Folders Here."));
            const int labelLeft = Int(p.width() / 2.0 - sw / 2 - 5);
            // The sample is taken 3 pixels inside the label's left edge, on the row 36 pixels
            // above the centre.
            const QRgb label = p.pixel(labelLeft + 3, Int(p.height() / 2.0 - 36));
            QCOMPARE(qAlpha(label), 255);
            QVERIFY(near(label, qRgb(100, 100, 100), 2));
            // Three pixels left of the label's edge the buffer is transparent again, which pins
            // down where the label starts.
            QCOMPARE(qAlpha(p.pixel(labelLeft - 3, Int(p.height() / 2.0 - 36))), 0);
            bool whiteText = false;
            // Searches the band from 44 to 28 pixels above the centre, across the text width, for
            // any near-white pixel of the label text.
            for (int x = labelLeft; x < labelLeft + int(sw) && !whiteText; ++x)
                for (int y = Int(p.height() / 2.0 - 44); y < Int(p.height() / 2.0 - 28); ++y)
                    whiteText = whiteText || near(p.pixel(x, y), qRgb(255, 255, 255), 30);
            QVERIFY(whiteText);
            return;
        }
        // The frame on the edge, the background inside it.
        QCOMPARE(QColor(p.pixel(0, 0)), QColor(120, 120, 120));
        QCOMPARE(QColor(p.pixel(p.width() - 1, p.height() - 1)), QColor(120, 120, 120));
        QCOMPARE(QColor(p.pixel(2, 2)), background);
        // The picture in the middle when there is one.
        const QRgb middle = p.pixel(p.width() / 2, p.height() / 2);
        // The 120x80 red picture sits in the middle of the buffer in both layouts, so the centre
        // pixel is red when rendered.
        if (rendered)
            QVERIFY(near(middle, qRgb(200, 40, 40)));
        else
            QCOMPARE(QColor(middle), background);
    }

    void emptiedListReturnsToTheDropZone()
    {
        show(solid(300, 200, Qt::red));
        show(solid(300, 200, Qt::blue));
        // With two entries on the list, the test expects this action to bring back the drop-zone
        // state: no picture, canvas at 0, transparent background, hidden size line and Export
        // disabled.
        editor_->BevelButton1_Action();
        QVERIFY(editor_->compressedPicture().isNull());
        QCOMPARE(editor_->Canvas1->x(), 0);
        QCOMPARE(qAlpha(editor_->preview.pixel(2, 2)), 0);
        QVERIFY(editor_->sizeinfo->isHidden());
        QVERIFY(!editor_->ToolExport->isEnabled());
    }

    void canvasPaintsThePreview()
    {
        show(testsupport::gradient(300, 200));
        // The grabbed widget is converted to RGB32 so its pixels can be compared colour for colour
        // with the buffer.
        const QImage shown = editor_->Canvas1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage &p = editor_->preview;
        QCOMPARE(shown.size(), p.size());
        // Checks the frame corners, a point just inside the frame, and the centre of the 300x200
        // picture at its offset.
        for (QPoint at : {QPoint(0, 0), QPoint(editor_->Xoff + 150, editor_->yoff + 100), QPoint(5, 5),
                          QPoint(p.width() - 1, p.height() - 1)})
            QCOMPARE(QColor(shown.pixel(at)), QColor(p.pixel(at)));
    }

    // ---- centring and scroll bars ----

    void pictureSmallerThanTheBufferIsCentred()
    {
        // Odd sizes make the centring halves fractional, and the test expects the offsets to be
        // Int of the halved difference.
        show(testsupport::gradient(301, 151));
        editor_->UpdatePreview();
        Editor *e = editor_;
        const QImage &p = e->preview;
        // With one entry and no horizontal bar, the buffer is the window height minus 50.
        QCOMPARE(p.height(), e->windowHeight() - 50);
        QCOMPARE(e->Xoff, Int((p.width() - 301) / 2.0));
        QCOMPARE(e->yoff, Int((p.height() - 151) / 2.0));
        QVERIFY(e->hscroll->isHidden());
        QVERIFY(e->vscroll->isHidden());
        QCOMPARE(e->hscroll->maximum(), 0);
        QCOMPARE(e->vscroll->maximum(), 0);
        QCOMPARE(e->Canvas1->height(), e->windowHeight() - 50);
        for (QPoint at : {QPoint(0, 0), QPoint(300, 150), QPoint(150, 75)})
            QVERIFY(near(p.pixel(at + QPoint(e->Xoff, e->yoff)), e->compressedPicture().pixel(at)));
        // The pixel just left of the picture is the white background, so nothing is drawn outside
        // the picture's columns.
        QCOMPARE(QColor(p.pixel(e->Xoff - 1, e->yoff + 75)), QColor(Qt::white));
    }

    void scrollBarsForALargePicture_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("tall");
        QTest::newRow("wider, one entry") << 1 << QSize(1500, 200) << true << false;
        QTest::newRow("taller, one entry") << 1 << QSize(300, 900) << false << true;
        QTest::newRow("both, one entry") << 1 << QSize(1500, 900) << true << true;
        QTest::newRow("wider, list") << 2 << QSize(1500, 200) << true << false;
        QTest::newRow("taller, list") << 2 << QSize(300, 900) << false << true;
        QTest::newRow("both, list") << 2 << QSize(1500, 900) << true << true;
    }
    void scrollBarsForALargePicture()
    {
        QFETCH(int, entries);
        QFETCH(QSize, picture);
        QFETCH(bool, wide);
        QFETCH(bool, tall);
        for (int i = 1; i < entries; ++i)
            editor_->add(solid(50, 50, Qt::gray), QStringLiteral("Other"), QDateTime::currentDateTime(), QString());
        show(testsupport::gradient(picture.width(), picture.height()));
        // Settled at the first pass: the buffer has the canvas's final size, so the scroll ranges
        // reach the picture's last column and row.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass > 0)
                editor_->UpdatePreview();
            Editor *e = editor_;
            QCOMPARE(e->preview.size(), e->Canvas1->size());
            const int ww = e->windowWidth(), wh = e->windowHeight();
            const int left = entries > 1 ? 156 : 0;
            const int W = e->preview.width(), H = e->preview.height();
            // The maximum is the picture's overflow beyond the buffer and never negative. For
            // example, 1500 wide in an 800 buffer gives 700.
            QCOMPARE(e->hscroll->maximum(), std::max(0, picture.width() - W));
            QCOMPARE(e->vscroll->maximum(), std::max(0, picture.height() - H));
            QCOMPARE(!e->hscroll->isHidden(), wide);
            QCOMPARE(!e->vscroll->isHidden(), tall);
            QCOMPARE(e->Canvas1->x(), left);
            // A horizontal bar takes 15 more rows, 65 instead of 50, and a vertical bar takes 16
            // columns from the canvas and the horizontal bar.
            QCOMPARE(e->Canvas1->height(), wh - (wide ? 65 : 50));
            QCOMPARE(e->Canvas1->width(), ww - left - (tall ? 16 : 0));
            QCOMPARE(e->hscroll->x(), left);
            QCOMPARE(e->hscroll->width(), ww - left - (tall ? 16 : 0));
            // A picture that overflows an axis is not centred on that axis; it starts at offset 0.
            if (wide)
                QCOMPARE(e->Xoff, 0);
            if (tall)
                QCOMPARE(e->yoff, 0);
        }
        // Scrolled to the far end, the picture's last columns and rows are on the canvas.
        Editor *e = editor_;
        e->hscroll->setValue(e->hscroll->maximum());
        e->vscroll->setValue(e->vscroll->maximum());
        // The point is taken 2 pixels from the edge to stay inside the 1-pixel frame.
        const QPoint corner(e->preview.width() - 2, e->preview.height() - 2);  // inside the frame
        if (wide)
            QCOMPARE(pictureAt(corner).x(), picture.width() - 2);
        if (tall)
            QCOMPARE(pictureAt(corner).y(), picture.height() - 2);
        if (wide && tall)
            QVERIFY(near(e->preview.pixel(corner), e->compressedPicture().pixel(pictureAt(corner))));
    }

    void scrollBarsMoveThePicture()
    {
        show(testsupport::gradient(1500, 900));
        editor_->UpdatePreview();
        Editor *e = editor_;
        // Setting the values alone must redraw the buffer; no UpdatePreview follows.
        e->hscroll->setValue(200);
        e->vscroll->setValue(100);
        // The value change itself redrew the preview.
        for (QPoint at : {QPoint(10, 10), QPoint(400, 300)})
            QVERIFY(near(e->preview.pixel(at), e->compressedPicture().pixel(pictureAt(at))));
        // Both axes overflow, so both offsets are 0, and (10, 10) plus (200, 100) gives (210,
        // 110).
        QCOMPARE(pictureAt(QPoint(10, 10)), QPoint(210, 110));
    }

    void smallerScaleKeepsTheScrollPositionWherePossible()
    {
        show(testsupport::gradient(2000, 300));
        editor_->UpdatePreview();
        Editor *e = editor_;
        e->hscroll->setValue(e->hscroll->maximum());
        QVERIFY(e->hscroll->value() > 0);

        // 2000 x 0.6 = 1200, still wider than the buffer. The bar was at its end and must stay at
        // the new, smaller maximum.
        e->setScale(60);  // 1200 wide: still wider than the buffer
        rerender();
        QVERIFY(e->hscroll->maximum() > 0);
        QCOMPARE(e->hscroll->value(), e->hscroll->maximum());
        QCOMPARE(e->hscroll->maximum(), 1200 - e->preview.width());

        // 2000 x 0.3 = 600 fits the buffer, so the range collapses to 0, the value goes to 0 and
        // the bar hides.
        e->setScale(30);  // 600 wide: fits
        rerender();
        QCOMPARE(e->hscroll->value(), 0);
        QCOMPARE(e->hscroll->maximum(), 0);
        QVERIFY(e->hscroll->isHidden());
    }

    void wheelMovesTheVerticalScrollBar_data()
    {
        QTest::addColumn<int>("overflow");  // picture height beyond the buffer: the maximum
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("notches");
        QTest::addColumn<int>("value");
        // The rows fit a step of one fiftieth of the maximum per notch. A maximum of 500 gives 10
        // per notch, so 3 notches from 100 reach 130.
        QTest::newRow("one notch down") << 500 << 0 << 1 << 10;
        QTest::newRow("three notches down") << 500 << 100 << 3 << 130;
        QTest::newRow("one notch up") << 500 << 100 << -1 << 90;
        // Values clamp to the range: turning up from 0 stays at 0, and 480 + 50 stops at 500.
        QTest::newRow("up at the top") << 500 << 0 << -2 << 0;
        QTest::newRow("down past the end") << 500 << 480 << 5 << 500;
        QTest::newRow("nothing to scroll") << 0 << 0 << 3 << 0;
        // A maximum of 75 gives 1.5 per notch, which rounds to 2.
        QTest::newRow("fraction of a step rounds") << 75 << 0 << 1 << 2;  // 1.5
    }
    void wheelMovesTheVerticalScrollBar()
    {
        QFETCH(int, overflow);
        QFETCH(int, start);
        QFETCH(int, notches);
        QFETCH(int, value);
        // Narrow enough to need no horizontal bar: the buffer is window height - 50 high.
        show(testsupport::gradient(200, editor_->windowHeight() - 50 + overflow));
        editor_->UpdatePreview();
        QCOMPARE(editor_->vscroll->maximum(), overflow);
        editor_->vscroll->setValue(start);
        wheel(editor_->Canvas1, notches);
        QCOMPARE(editor_->vscroll->value(), value);
        // The horizontal bar is hidden and at 0 here, and the wheel must not move it.
        QCOMPARE(editor_->hscroll->value(), 0);
        // Called directly with every argument 0, the test expects the handler to report the wheel
        // as handled.
        QCOMPARE(editor_->Canvas1_MouseWheel(0, 0, 0, 0), true);
    }
};

// QTEST_MAIN creates the application object QtTest needs, then runs every private slot with its
// data rows.
QTEST_MAIN(tst_preview)
#include "tst_preview.moc"
