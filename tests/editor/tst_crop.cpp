// The crop selection: pressing, dragging and releasing on the preview, the mapping into the
// full picture's pixels through the scale, the centring and the scroll bars, the normalising and
// clipping at the release, the Crop tool's state and the overlay drawn over the preview.

#include "EditorFixture.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/MenuBar1.h"
#include "core/Preferences.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/ToolLabel.h"
#include "imaging/Imaging.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

using Rect4 = QList<int>;  // x, y, width, height as the editor keeps them (may be negative)

using testsupport::solid;

// Delivers one synthetic left-button mouse event to the widget at a widget-local point. The global
// position is derived with mapToGlobal so both coordinates agree.
void sendMouse(QWidget *w, QEvent::Type type, QPoint at)
{
    // Press and move events report the left button as held, and a release reports nothing held. A
    // drag is then a move with the button down.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    // A move changes no button, so only press and release name the left button as the one that
    // acted.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    // sendEvent delivers synchronously, so the editor's selection is already updated when the
    // helper returns.
    QApplication::sendEvent(w, &e);
}

// Compares the colour channels only, ignoring alpha, within a small tolerance that absorbs
// rounding in the blend.
bool near(QRgb a, QRgb b, int tolerance = 2)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// What the darkening layer (black, partly transparent) makes of a colour.
QRgb darkened(QRgb c)
{
    // Blending black at alpha 95 over an opaque colour leaves each channel at v·(160/255). For
    // example, 200 becomes lround(125.49) = 125. The 95 matches the overlay alpha checked in
    // selectionFollowsOntoAnotherEntry.
    auto ch = [](int v) { return int(std::lround(v * (1.0 - 95.0 / 255.0))); };
    return qRgb(ch(qRed(c)), ch(qGreen(c)), ch(qBlue(c)));
}

}  // namespace

// Each test gets a fresh Editor from init, and cleanup closes it. The application is started once
// for the whole class.
class tst_crop : public EditorFixture {
    Q_OBJECT


    Rect4 sel() const { return Rect4{editor_->sel.x(), editor_->sel.y(), editor_->sel.width(), editor_->sel.height()}; }
    // Writes the rectangle straight into the editor, without mouse events, to set up a prior
    // selection.
    void setSel(const Rect4 &r) { editor_->sel = QRect(r[0], r[1], r[2], r[3]); }

    // Adds an entry and shows it at a percentage.
    void show(const QImage &pic, int percent)
    {
        editor_->add(pic, QStringLiteral("Pic"), QDateTime::currentDateTime(), QString());
        editor_->setScale(percent);
        // The entry just added is the last one, so its index is size - 1.
        editor_->selectEntry(int(editor_->images.size()) - 1);
        // QVERIFY returns from this helper on failure, so a rendering that never settles stops the
        // test at this point.
        QVERIFY(testsupport::settle(editor_));
        editor_->UpdatePreview();
    }
    // The canvas point that shows the picture's pixel p at the current scale and scroll position.
    QPoint canvasAt(QPointF p, double factor) const
    {
        // The picture's top-left on the canvas is the centring offset minus the scroll position.
        // The picture pixel is scaled and rounded by toPoint. At 50 % with no scroll, pixel (100,
        // 100) lands at (Xoff + 50, yoff + 50).
        return QPoint(editor_->Xoff - editor_->hscroll->value(), editor_->yoff - editor_->vscroll->value())
               + (p * factor).toPoint();
    }
    void press(QPoint at) { sendMouse(editor_->Canvas1, QEvent::MouseButtonPress, at); }
    void drag(QPoint at) { sendMouse(editor_->Canvas1, QEvent::MouseMove, at); }
    void release(QPoint at) { sendMouse(editor_->Canvas1, QEvent::MouseButtonRelease, at); }

private slots:
    void initTestCase()
    {
        startApp();
        // These application-wide settings are fixed before any editor exists, so each new editor
        // starts from percent mode at 100 %.
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 90;
    }
    void cleanupTestCase()
    {
        stopApp();
    }
    void init() { editor_ = new Editor(); }
    void cleanup()
    {
        closeEditor();
    }

    // "dragging" is the rectangle while the button is still down, and "released" is the rectangle
    // after normalising and clipping to the picture. "crop" says whether the Crop tool ends up
    // enabled.
    void pressDragRelease_data()
    {
        // A picture of 1000 by 800; points are given in its pixels and turned into canvas points.
        QTest::addColumn<int>("percent");
        QTest::addColumn<QPoint>("scroll");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<Rect4>("dragging");
        QTest::addColumn<Rect4>("released");
        QTest::addColumn<bool>("crop");
        QTest::newRow("down and right") << 50 << QPoint() << QPointF(100, 100) << QPointF(300, 300)
                                        << Rect4{100, 100, 200, 200} << Rect4{100, 100, 200, 200} << true;
        // During the drag the width and height go negative (20 - 100 = -80, 40 - 100 = -60). The
        // release turns the rectangle into corner (20, 40) with size 80 by 60.
        QTest::newRow("up and left") << 50 << QPoint() << QPointF(100, 100) << QPointF(20, 40)
                                     << Rect4{100, 100, -80, -60} << Rect4{20, 40, 80, 60} << true;
        // A press outside the picture puts the corner at (0, 0) at once, as the press check shows.
        QTest::newRow("starting left of and above") << 50 << QPoint() << QPointF(-60, -20) << QPointF(100, 100)
                                                    << Rect4{0, 0, 100, 100} << Rect4{0, 0, 100, 100} << true;
        // 900 + 200 overruns the 1000-pixel width, so the release clips the width to 100.
        QTest::newRow("past the right edge") << 50 << QPoint() << QPointF(900, 100) << QPointF(1100, 300)
                                             << Rect4{900, 100, 200, 200} << Rect4{900, 100, 100, 200} << true;
        QTest::newRow("past the bottom edge") << 50 << QPoint() << QPointF(100, 700) << QPointF(300, 900)
                                              << Rect4{100, 700, 200, 200} << Rect4{100, 700, 200, 100} << true;
        QTest::newRow("back past the left edge") << 50 << QPoint() << QPointF(100, 100) << QPointF(-100, 300)
                                                 << Rect4{100, 100, -200, 200} << Rect4{0, 100, 100, 200} << true;
        // The whole drag lies right of the picture. Clipping leaves width 1000 - 1040 = -40,
        // nothing is left to crop, and the tool stays off.
        QTest::newRow("wholly beyond the right edge") << 50 << QPoint() << QPointF(1040, 100) << QPointF(1120, 200)
                                                      << Rect4{1040, 100, 80, 100} << Rect4{1040, 100, -40, 100}
                                                      << false;
        QTest::newRow("scrolled, at 100 %") << 100 << QPoint(100, 50) << QPointF(200, 150) << QPointF(400, 250)
                                            << Rect4{200, 150, 200, 100} << Rect4{200, 150, 200, 100} << true;
        // At 200 % with the view scrolled, the conversion must undo both the scroll and the
        // factor.
        QTest::newRow("scrolled, at 200 %") << 200 << QPoint(300, 200) << QPointF(200, 150) << QPointF(250, 175)
                                            << Rect4{200, 150, 50, 25} << Rect4{200, 150, 50, 25} << true;
        // Pixel 100/3 at 30 % is canvas offset 10, which maps back to 33.33 and then 33. Pixel 200
        // gives offset 60, which maps back exactly to 200. The width is therefore 200 - 33 = 167.
        QTest::newRow("fractions round") << 30 << QPoint() << QPointF(100 / 3.0, 100 / 3.0) << QPointF(200, 200)
                                         << Rect4{33, 33, 167, 167} << Rect4{33, 33, 167, 167} << true;
    }
    void pressDragRelease()
    {
        QFETCH(int, percent);
        QFETCH(QPoint, scroll);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(Rect4, dragging);
        QFETCH(Rect4, released);
        QFETCH(bool, crop);
        show(solid(1000, 800, QColor(40, 160, 90)), percent);
        editor_->hscroll->setValue(scroll.x());
        editor_->vscroll->setValue(scroll.y());
        // Confirms the scroll bars' ranges actually admit the requested positions, since canvasAt
        // relies on them.
        QCOMPARE(QPoint(editor_->hscroll->value(), editor_->vscroll->value()), scroll);
        const double f = percent / 100.0;
        // The factor the editor maps with must equal the percentage shown.
        QCOMPARE(editor_->getscale(), f);

        press(canvasAt(from, f));
        QCOMPARE(sel().mid(0, 2), dragging.mid(0, 2));
        QCOMPARE(sel().mid(2), (Rect4{0, 0}));  // a press sets the corner only
        // A drag through the midpoint first, so the final rectangle does not depend on a single
        // move event.
        drag(canvasAt((from + to) / 2, f));
        drag(canvasAt(to, f));
        QCOMPARE(sel(), dragging);
        QVERIFY(!editor_->ToolCrop->isEnabled());  // only the release switches it
        release(canvasAt(to, f));
        QCOMPARE(sel(), released);
        QCOMPARE(editor_->ToolCrop->isEnabled(), crop);
        // The overlay exists exactly when there is something to crop.
        QCOMPARE(editor_->RenderSelection().isNull(), !crop);
    }

    void pressAndReleaseWithoutADrag_data()
    {
        QTest::addColumn<Rect4>("before");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<Rect4>("after");
        QTest::addColumn<bool>("crop");
        // A click with no drag moves the corner but keeps the previous width and height.
        QTest::newRow("keeps the last size") << Rect4{100, 100, 200, 200} << QPointF(300, 200)
                                             << Rect4{300, 200, 200, 200} << true;
        // 850 + 200 exceeds 1000 and 700 + 200 exceeds 800, so the release clips the size to 150
        // by 100.
        QTest::newRow("keeps the size, clipped") << Rect4{100, 100, 200, 200} << QPointF(850, 700)
                                                 << Rect4{850, 700, 150, 100} << true;
        // With no earlier selection, the kept size is 0 by 0 and the tool stays off.
        QTest::newRow("new window: empty") << Rect4{0, 0, 0, 0} << QPointF(300, 200) << Rect4{300, 200, 0, 0}
                                           << false;
    }
    void pressAndReleaseWithoutADrag()
    {
        QFETCH(Rect4, before);
        QFETCH(QPointF, at);
        QFETCH(bool, crop);
        show(solid(1000, 800, QColor(40, 160, 90)), 50);
        setSel(before);
        press(canvasAt(at, 0.5));
        release(canvasAt(at, 0.5));
        QTEST(sel(), "after");
        QCOMPARE(editor_->ToolCrop->isEnabled(), crop);
    }

    void overlayDarkensAroundTheSelection()
    {
        show(testsupport::gradient(1000, 800), 50);
        // A copy of the preview from before any selection, kept as the reference for the
        // undarkened colours.
        const QImage clean = editor_->preview;
        // No scroll is set, so the picture's origin inside the preview is just the centring
        // offset.
        const QPoint o(editor_->Xoff, editor_->yoff);
        press(canvasAt(QPointF(100, 100), 0.5));
        drag(canvasAt(QPointF(300, 300), 0.5));
        release(canvasAt(QPointF(300, 300), 0.5));
        QCOMPARE(sel(), (Rect4{100, 100, 200, 200}));

        // The selection covers preview pixels 50..149 of the picture, both ways.
        const QImage &p = editor_->preview;
        const QImage overlay = editor_->RenderSelection();
        // The overlay covers the scaled picture only, not the whole preview.
        QCOMPARE(overlay.size(), editor_->scaledPicture().size());
        struct Probe {
            QPoint at;  // in the picture's preview pixels
            enum { Clear, Dark, Outline } kind;
        };
        // Picture pixels 100 to 300 at 50 % give preview pixels 50 to 149. The outline is one
        // pixel wide on rows and columns 50 and 149. Pixels 51 to 148 stay clear, and everything
        // outside is darkened.
        const Probe probes[] = {
            {{100, 100}, Probe::Clear}, {{51, 100}, Probe::Clear},   {{148, 148}, Probe::Clear},
            {{50, 100}, Probe::Outline}, {{149, 100}, Probe::Outline}, {{100, 50}, Probe::Outline},
            {{100, 149}, Probe::Outline}, {{50, 50}, Probe::Outline},  {{49, 100}, Probe::Dark},
            {{150, 100}, Probe::Dark},   {{100, 150}, Probe::Dark},    {{20, 20}, Probe::Dark},
            {{400, 300}, Probe::Dark},
        };
        for (const Probe &probe : probes) {
            const QPoint at = o + probe.at;
            const QRgb got = p.pixel(at), was = clean.pixel(at);
            const QString where = QStringLiteral("%1,%2").arg(probe.at.x()).arg(probe.at.y());
            switch (probe.kind) {
            case Probe::Clear: QVERIFY2(got == was, qPrintable(where)); break;
            case Probe::Outline: QVERIFY2(got == qRgb(255, 255, 255), qPrintable(where)); break;
            // The tolerance in near allows for rounding in the blend.
            case Probe::Dark: QVERIFY2(near(got, darkened(was)), qPrintable(where)); break;
            }
        }
        // The background around the picture is not darkened.
        QCOMPARE(p.pixel(o + QPoint(-5, 100)), clean.pixel(o + QPoint(-5, 100)));
    }

    void selectionFollowsOntoAnotherEntry()
    {
        show(solid(1000, 800, Qt::darkCyan), 50);
        press(canvasAt(QPointF(100, 100), 0.5));
        drag(canvasAt(QPointF(900, 700), 0.5));
        release(canvasAt(QPointF(900, 700), 0.5));
        QVERIFY(editor_->ToolCrop->isEnabled());

        show(solid(400, 300, Qt::darkMagenta), 50);  // a smaller picture: 200 by 150 shown
        QCOMPARE(sel(), (Rect4{100, 100, 800, 600}));   // the rectangle belongs to the window
        QVERIFY(editor_->ToolCrop->isEnabled());
        const QImage overlay = editor_->RenderSelection();
        QCOMPARE(overlay.size(), QSize(200, 150));
        // Only the part on the picture: 100..399 by 100..299, so 50..199 by 50..149 shown.
        QCOMPARE(qAlpha(overlay.pixel(120, 100)), 0);
        // Both side edges of the clipped rectangle, at 50 and 199, carry the white outline.
        QCOMPARE(overlay.pixel(50, 100), qRgb(255, 255, 255));
        QCOMPARE(overlay.pixel(199, 100), qRgb(255, 255, 255));
        QCOMPARE(overlay.pixel(120, 149), qRgb(255, 255, 255));
        // Outside the selection the overlay is black at alpha 95, the same value darkened assumes.
        QCOMPARE(qAlpha(overlay.pixel(40, 40)), 255 - 160);
        QCOMPARE(qRed(overlay.pixel(40, 40)), 0);
    }

    void pressWhileARenderingIsOnItsWay_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("scale") << "scale";
        QTest::newRow("mode") << "mode";
    }
    void pressWhileARenderingIsOnItsWay()
    {
        // A new rendering is asked for and has not arrived: presses and drags are mapped on the
        // picture on view, the one the user pointed at, and the overlay lies where they were.
        QFETCH(QString, change);
        // A picture of 300 by 200 at 50 % is shown as 150 by 100.
        show(solid(300, 200, Qt::darkGreen), 50);
        if (change == QLatin1String("scale")) {
            editor_->setScale(100);
            editor_->rerender(Editor::RenderStage::Scale);
        } else {
            editor_->mode = ScaleMode::FitLongestSide;  // 600 pixels: the whole picture
            editor_->setScale(600);
            editor_->rerender(Editor::RenderStage::Scale);
        }
        // The new rendering has been requested but not delivered, so the old scaled picture is
        // still on view.
        QVERIFY(editor_->renderingPending());
        const QSize onView = editor_->scaledPicture().size();
        // Still the old picture, at factor 0.5 rather than the new scale.
        QCOMPARE(onView, QSize(150, 100));
        // Points are converted at the factor of the picture on view, 0.5, not at the one
        // requested.
        press(canvasAt(QPointF(40, 60), 0.5));
        drag(canvasAt(QPointF(240, 160), 0.5));
        QCOMPARE(sel(), (Rect4{40, 60, 200, 100}));
        // The overlay is still drawn on the picture on view, around the same pixels.
        const QImage overlay = editor_->RenderSelection();
        QCOMPARE(overlay.size(), onView);
        // Preview pixel (70, 55) is picture pixel (140, 110), which lies inside 40..240 by
        // 60..160.
        QCOMPARE(qAlpha(overlay.pixel(70, 55)), 0);    // inside: clear
        QVERIFY(qAlpha(overlay.pixel(10, 10)) > 0);     // outside: darkened
        // The release comes only after the new rendering has arrived. The rectangle lies wholly
        // within 300 by 200, so clipping leaves it unchanged.
        QVERIFY(testsupport::settle(editor_));
        release(canvasAt(QPointF(240, 160), 0.5));
        QCOMPARE(sel(), (Rect4{40, 60, 200, 100}));
    }

    void noRenderedPictureTakesNoPress()
    {
        QVERIFY(editor_->scaledPicture().isNull());
        // Without a scaled picture the press handler refuses the press and reports false.
        QCOMPARE(editor_->Canvas1_MouseDown(300, 200), false);
        press(QPoint(300, 200));
        drag(QPoint(400, 300));
        release(QPoint(400, 300));
        // All three events are ignored, so the rectangle stays empty.
        QCOMPARE(sel(), (Rect4{0, 0, 0, 0}));
        QVERIFY(!editor_->ToolCrop->isEnabled());
    }

    void whileLoadingNoOverlay()
    {
        show(solid(1000, 800, Qt::darkYellow), 50);
        setSel({100, 100, 200, 200});
        // The release handler is called directly, without coordinates that matter here, so that
        // the rectangle set above enables the tool.
        editor_->Canvas1_MouseUp(0, 0);
        QVERIFY(editor_->ToolCrop->isEnabled());

        // With updates suspended, presses and drags still move the rectangle. The release,
        // however, clears the overlay and disables the tool.
        editor_->suspendUpdate = true;
        press(canvasAt(QPointF(200, 200), 0.5));
        drag(canvasAt(QPointF(400, 300), 0.5));
        QCOMPARE(sel(), (Rect4{200, 200, 200, 100}));
        release(canvasAt(QPointF(400, 300), 0.5));
        QVERIFY(editor_->RenderSelection().isNull());
        QVERIFY(!editor_->ToolCrop->isEnabled());
        editor_->suspendUpdate = false;
    }

    void factorZeroTakesNoPress()
    {
        show(solid(400, 300, Qt::gray), 50);
        setSel({10, 10, 100, 100});
        // A mode with no scaling rule makes the factor 0.
        editor_->mode = ScaleMode(2);  // a mode without a rule: factor 0, no picture to show
        QCOMPARE(editor_->getscale(), 0.0);
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        // A factor of 0 gives no way to map canvas points, so the press is refused and the
        // following drag leaves the rectangle untouched.
        QCOMPARE(editor_->Canvas1_MouseDown(300, 200), false);
        editor_->Canvas1_MouseDrag(350, 250);
        editor_->UpdatePreview();
        QCOMPARE(sel(), (Rect4{10, 10, 100, 100}));
        QVERIFY(editor_->RenderSelection().isNull());  // nothing to map the rectangle with
    }
};

// Creates the application object and runs every private slot, with the data functions feeding
// their tests row by row.
QTEST_MAIN(tst_crop)
#include "tst_crop.moc"
