// The scale and quality sheet: its window and controls, the slider, pop-up, field and arrow
// rules, and what each change does to the editor that opened it and to App.

#include "EditorFixture.h"
#include "TestSupport.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/Preferences.h"
#include "core/Render.h"
#include "core/Util.h"
#include "dialogs/Sheets.h"
#include "dialogs/resizewin.h"
#include "editor/StatusText.h"
#include "editor/Editor.h"
#include "editor/mytext.h"
#include "imaging/Imaging.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Each test gets a fresh Editor and fresh scripted dialogs from init, while the App and its
// installed sheets are created once in initTestCase and shared by the whole run.
class tst_resizewin : public QObject {
    Q_OBJECT

    QTemporaryDir storeDir_;
    // Shared by every test, so init must put its mode, scale, quality and watermark back to fixed
    // values before each one.
    std::unique_ptr<App> app_;
    // Recreated in init and dropped in cleanup, so no scripted answer left over from one test can
    // be used by the next.
    std::unique_ptr<ScriptedDialogs> dialogs_;
    // A guarded pointer: it turns null when the editor is deleted, which
    // closedEditorTakesItsSheets polls for after close().
    QPointer<Editor> editor_;

    // Adds one picture to the editor, selects it and waits for its rendering. With flat set, the
    // picture is a single colour, so the pixel and size checks do not depend on gradient content.
    void addPicture(int w, int h, bool flat = false)
    {
        QImage pic = flat ? QImage(w, h, QImage::Format_RGB32) : testsupport::gradient(w, h);
        // An RGB32 image starts with undefined pixels, so the flat picture must be filled before
        // it is added.
        if (flat)
            pic.fill(QColor(40, 90, 160));
        editor_->add(pic, QStringLiteral("P"), QDateTime::currentDateTime(), QString());
        // Selects the entry just added: with n images the newest has index n - 1.
        editor_->selectEntry(int(editor_->images.size()) - 1);
        // A failed check inside this helper returns only from the helper, so the calling test
        // records the failure but still runs on.
        QVERIFY(testsupport::settle(editor_));
    }
    // Opens the sheet the way the Size Settings tool does and returns it.
    resizewin *open() { return open(editor_); }
    // Static so that a test can open a sheet for an editor other than editor_, as
    // twoEditorsEachKeepTheirFitSize does for its second editor.
    static resizewin *open(Editor *editor)
    {
        // Calls the tool's handler directly, with no sender.
        editor->ToolSize_Clicked(nullptr);
        // Only direct children are searched, so sheets belonging to another editor are never
        // returned. Hidden sheets may still be alive until they are released, so the list can hold
        // more than one.
        const auto sheets = editor->findChildren<resizewin *>(Qt::FindDirectChildrenOnly);
        // Walks from the end so that, when several sheets are visible (as in
        // everyUseMakesANewSheet), the last one in the child list is returned.
        for (auto it = sheets.rbegin(); it != sheets.rend(); ++it)
            if ((*it)->isVisible())
                return *it;  // the newest
        // Null when no visible sheet exists; each caller checks the result or uses it at once.
        return nullptr;
    }
    // Sends a focus-out straight to the field. This runs its lost-focus rule without the window
    // needing real keyboard focus.
    static void loseFocus(QLineEdit *field)
    {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(field, &out);
    }

private slots:
    // Runs once before all tests. The App keeps its store in a temporary directory that goes away
    // with this object.
    void initTestCase()
    {
        app_ = testsupport::startApp(storeDir_.path());
        // Needs the App that was just started, so it must come after startApp.
        installSheets(*app_);
    }
    void cleanupTestCase()
    {
        // Ends the App started in initTestCase, after every test has run.
        testsupport::stopApp(app_);
    }
    void init()
    {
        // A new set of scripted dialogs for each test.
        dialogs_ = std::make_unique<ScriptedDialogs>();
        // These are the values a fresh sheet shows: percent mode, scale 100, quality 85 and no
        // watermark. windowAndControls expects "85" and "100" in the fields.
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 85;
        app_->watermark = false;
        // The editor starts without a picture. Tests that need one call addPicture, and
        // percentWithoutAPicture relies on it staying empty.
        editor_ = new Editor();
    }
    void cleanup()
    {
        // Its sheets are child widgets, so deleting the editor also deletes them and no sheet
        // outlives a test.
        delete editor_.data();  // its sheets go with it
        // Reset only after the editor is gone.
        dialogs_.reset();
    }

    // ---- the window ----

    void windowAndControls()
    {
        resizewin *s = open();
        QVERIFY(s);
        QCOMPARE(s->windowTitle(), QStringLiteral("Size Settings"));  // the tool that opens it
        // The sheet opens at a fixed 606 by 110. The control rectangles below are checked against
        // that size.
        QCOMPARE(s->size(), QSize(606, 110));
        QVERIFY(s->opener == editor_);
        QCOMPARE(s->parentWidget(), editor_.data());
        QVERIFY(!s->isModal());
        QCOMPARE(s->windowModality(), Qt::NonModal);
        // Although it has the editor as parent, it is a separate non-modal dialog window.
        QVERIFY(s->isWindow());
        QCOMPARE(s->windowType(), Qt::Dialog);
        QCOMPARE(s->ScaleSlider->geometry(), QRect(112, 45, 385, 16));
        QCOMPARE(s->QualitySlider->geometry(), QRect(112, 18, 385, 19));
        QCOMPARE(s->modeSelect->geometry(), QRect(112, 70, 142, 20));
        QCOMPARE(s->qualiytField->geometry(), QRect(518, 15, 41, 22));
        QCOMPARE(s->ScaleField->geometry(), QRect(518, 42, 41, 22));
        QCOMPARE(s->PushButton1->geometry(), QRect(434, 70, 80, 20));
        QCOMPARE(s->UpDownArrowsQuality->geometry(), QRect(502, 15, 13, 23));
        QCOMPARE(s->UpDownArrowsScale->geometry(), QRect(502, 42, 13, 23));
        QCOMPARE(s->modeSelect->count(), 2);
        QCOMPARE(s->modeSelect->itemText(0), QStringLiteral("Scale by Percent"));
        QCOMPARE(s->modeSelect->itemText(1), QStringLiteral("Fit to size"));
        QCOMPARE(s->StaticText1->text(), QStringLiteral("Quality:"));
        QCOMPARE(s->StaticText2->text(), QStringLiteral("Mode:"));
        QCOMPARE(s->modetext->text(), QStringLiteral("Image Scale:"));
        QCOMPARE(s->scaleSuffix->text(), QStringLiteral("%"));
        QCOMPARE(s->PushButton1->text(), QStringLiteral("OK"));
        QVERIFY(s->PushButton1->isDefault());
        QCOMPARE(s->QualitySlider->minimum(), 2);
        QCOMPARE(s->QualitySlider->maximum(), 100);
        QCOMPARE(s->ScaleSlider->minimum(), 2);
        // In percent mode the scale slider runs from 2 to 100. In fit mode its maximum becomes
        // 2000 pixels, as percentToFit checks.
        QCOMPARE(s->ScaleSlider->maximum(), 100);  // percent mode
        QCOMPARE(s->qualiytField->text(), QStringLiteral("85"));
        QCOMPARE(s->ScaleField->text(), QStringLiteral("100"));
        // The sheet is placed 100 pixels right of and 20 pixels below the editor's top-left
        // corner.
        QCOMPARE(s->geometry().topLeft(), editor_->geometry().topLeft() + QPoint(100, 20));

        // Resizing stretches the sliders and moves the right-hand controls.
        s->resize(706, 110);
        // Widening the sheet by 100 pixels stretches the slider from 385 to 485 and moves the
        // field from 518 to 618. The mode pop-up on the left keeps its place.
        QCOMPARE(s->ScaleSlider->geometry(), QRect(112, 45, 485, 16));
        QCOMPARE(s->qualiytField->geometry(), QRect(618, 15, 41, 22));
        QCOMPARE(s->modeSelect->geometry(), QRect(112, 70, 142, 20));
    }

    void everyUseMakesANewSheet()
    {
        resizewin *first = open();
        QPointer<resizewin> a(first);
        // After OK the sheet stays alive but hidden, so the guarded pointer is still set.
        a->PushButton1->click();  // OK only hides
        QVERIFY(a && a->isHidden());
        QPointer<resizewin> b(open());
        QVERIFY(b && b != a);
        QVERIFY(b->isVisible());
        // Polled, because the hidden sheet is released only once the event loop runs.
        QTRY_VERIFY(a.isNull());  // the hidden one is released
        // A sheet that is still visible is not reused either; each open makes another.
        QPointer<resizewin> c(open());  // a second one while b is still shown
        QVERIFY(b && c && b != c);
    }

    void returnPressesOk()
    {
        resizewin *s = open();
        // Return goes to the default OK button, which hides the sheet.
        QTest::keyClick(s, Qt::Key_Return);
        QVERIFY(s->isHidden());
        // No control was moved, so the scale stays at 100.
        QCOMPARE(editor_->scale(), 100);
    }

    // ---- opening ----

    void openingAdoptsAppValues_data()
    {
        QTest::addColumn<int>("appQuality");
        QTest::addColumn<int>("appScale");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("scale");
        QTest::newRow("App's values") << 60 << 40 << 60 << 40;
        // Opening raises a quality below 20 to 20, although the slider itself reaches down to 2.
        QTest::newRow("quality below 20") << 10 << 100 << 20 << 100;
        // A scale of -5 ends at the slider minimum of 2.
        QTest::newRow("scale below 1") << 85 << -5 << 85 << 2;
    }
    void openingAdoptsAppValues()
    {
        QFETCH(int, appQuality);
        QFETCH(int, appScale);
        QFETCH(int, quality);
        QFETCH(int, scale);
        addPicture(400, 300);
        editor_->quality = 90;
        editor_->setScale(100);
        app_->quality = appQuality;
        app_->setScale(appScale);
        // Opening writes the values it adopts back into both the editor and App, as the checks
        // after it show.
        resizewin *s = open();
        QCOMPARE(s->QualitySlider->value(), quality);
        QCOMPARE(editor_->quality, quality);
        QCOMPARE(app_->quality, quality);
        QCOMPARE(s->qualiytField->text(), Str(quality));
        QCOMPARE(s->ScaleSlider->value(), scale);
        QCOMPARE(editor_->scale(), scale);
        QCOMPARE(s->ScaleField->text(), Str(scale));
    }

    // Opening the sheet sets both sliders, the mode and the field texts: at most one rendering
    // comes of it, and none when nothing changes.
    void openingRendersOnce_data()
    {
        QTest::addColumn<int>("appQuality");
        QTest::addColumn<int>("renderings");
        // The editor already has quality 90 and scale 100, the same as App, so opening triggers no
        // rendering.
        QTest::newRow("the editor's own values") << 90 << 0;
        // Only the quality differs: exactly one rendering, although opening sets several controls.
        QTest::newRow("another quality") << 40 << 1;
    }
    void openingRendersOnce()
    {
        QFETCH(int, appQuality);
        QFETCH(int, renderings);
        addPicture(400, 300);
        editor_->quality = 90;
        editor_->setScale(100);
        app_->quality = appQuality;
        app_->setScale(100);
        // Renders and settles first, so the count starts from an idle editor.
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        const int before = editor_->renderCount();
        QVERIFY(open());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->renderCount() - before, renderings);
        // Whichever row runs, the size text must equal the compressed size of the scaled picture
        // at App's quality.
        QCOMPARE(editor_->sizeinfo->text, fileSizeText(renderCompressed(editor_->scaledPicture(), appQuality).bytes.size()));
    }

    // ---- sliders ----

    void scaleSliderRendersTheOpener()
    {
        addPicture(400, 300);
        resizewin *s = open();
        QCOMPARE(editor_->scaledPicture().size(), QSize(400, 300));
        // setValue emits valueChanged just as a drag does, without any mouse events.
        s->ScaleSlider->setValue(50);  // as a drag does
        QCOMPARE(s->ScaleField->text(), QStringLiteral("50"));
        QCOMPARE(editor_->scale(), 50);
        QCOMPARE(app_->scale(), 50);
        QVERIFY(testsupport::settle(editor_));
        // 50 percent of 400 by 300 gives 200 by 150.
        QCOMPARE(editor_->scaledPicture().size(), QSize(200, 150));
        QCOMPARE(editor_->compressedPicture().size(), QSize(200, 150));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(200, 150));
    }

    void qualitySliderRendersTheOpener()
    {
        addPicture(400, 300);
        resizewin *s = open();
        const QString before = editor_->sizeinfo->text;
        s->QualitySlider->setValue(10);
        QCOMPARE(s->qualiytField->text(), QStringLiteral("10"));
        QCOMPARE(editor_->quality, 10);
        QCOMPARE(app_->quality, 10);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->sizeinfo->text, fileSizeText(renderCompressed(editor_->scaledPicture(), 10).bytes.size()));
        QVERIFY(editor_->sizeinfo->text != before);
        // Only the quality slider moved, so the scale is untouched.
        QCOMPARE(editor_->scale(), 100);  // the scale is not touched
    }

    void scrollPositionsAreKept()
    {
        // At 3000 by 2400 the picture is far larger than the preview, so both scroll bars have a
        // range above 1000.
        addPicture(3000, 2400);
        resizewin *s = open();
        QVERIFY(editor_->hscroll->maximum() > 1000);
        QVERIFY(editor_->vscroll->maximum() > 1000);
        editor_->hscroll->setValue(700);
        editor_->vscroll->setValue(600);

        // At 90 percent the picture is 2700 by 2160, so the maxima stay above 700 and 600 and both
        // positions are kept.
        s->ScaleSlider->setValue(90);  // still larger than the preview
        QCOMPARE(editor_->hscroll->value(), 700);
        QCOMPARE(editor_->vscroll->value(), 600);

        // The positions are clamped to the smaller maxima, not reset to 0.
        s->ScaleSlider->setValue(30);  // 900 by 720: the values come down to the new maxima
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(editor_->hscroll->maximum() < 700);
        QCOMPARE(editor_->hscroll->value(), editor_->hscroll->maximum());
        QCOMPARE(editor_->vscroll->value(), editor_->vscroll->maximum());

        // At 5 percent the picture is 150 by 120 and fits the preview.
        s->ScaleSlider->setValue(5);  // fits: no scroll bars left
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->hscroll->value(), 0);
        QCOMPARE(editor_->vscroll->value(), 0);
    }

    // ---- fields ----

    void qualityField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << 85 << QStringLiteral("85");
        QTest::newRow("letters") << QStringLiteral("abc") << 85 << QStringLiteral("85");
        // The field was set to 60 just before, yet rows with text below 2, empty text or letters
        // expect 85 afterwards.
        QTest::newRow("0") << QStringLiteral("0") << 85 << QStringLiteral("85");
        QTest::newRow("1") << QStringLiteral("1") << 85 << QStringLiteral("85");
        // 1.9 would round to 2 but is still refused, while 47.6 in the last row rounds to 48.
        QTest::newRow("1.9") << QStringLiteral("1.9") << 85 << QStringLiteral("85");
        QTest::newRow("2") << QStringLiteral("2") << 2 << QStringLiteral("2");
        // Values above 100, including one too large for any integer, clamp to 100.
        QTest::newRow("150") << QStringLiteral("150") << 100 << QStringLiteral("100");
        QTest::newRow("huge") << QStringLiteral("99999999999999999999") << 100 << QStringLiteral("100");
        QTest::newRow("47.6") << QStringLiteral("47.6") << 48 << QStringLiteral("48");
    }
    void qualityField()
    {
        QFETCH(QString, text);
        QFETCH(int, quality);
        QFETCH(QString, shown);
        addPicture(100, 80);
        resizewin *s = open();
        // Moves the slider first, so the field's rule starts from a known value.
        s->QualitySlider->setValue(60);
        s->qualiytField->setText(text);
        loseFocus(s->qualiytField);
        QCOMPARE(s->QualitySlider->value(), quality);
        QCOMPARE(editor_->quality, quality);
        QCOMPARE(app_->quality, quality);
        QCOMPARE(s->qualiytField->text(), shown);
    }

    void qualityFieldAt100Shows100()
    {
        // 150 while the quality already is 100: the slider keeps 100 and the field shows it.
        resizewin *s = open();
        s->QualitySlider->setValue(100);
        s->qualiytField->setText(QStringLiteral("150"));
        // Calls the lost-focus handler directly instead of sending a focus event.
        s->qualiytField_LostFocus();
        // The slider stays at 100, so setValue emits no valueChanged. The field must still be
        // rewritten from 150 to 100.
        QCOMPARE(s->qualiytField->text(), QStringLiteral("100"));
    }

    void scaleField_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        // Unlike the quality field, text that cannot be read here gives the slider minimum of 2.
        QTest::newRow("0") << 0 << QStringLiteral("0") << 2;
        QTest::newRow("letters") << 0 << QStringLiteral("abc") << 2;
        QTest::newRow("empty") << 0 << QString() << 2;
        QTest::newRow("250 percent") << 0 << QStringLiteral("250") << 100;
        QTest::newRow("75 percent") << 0 << QStringLiteral("75") << 75;
        // Pixel mode clamps at 2000, the fit-mode maximum. 1e300 goes there too, and -40 goes to
        // 2.
        QTest::newRow("3000 pixels") << 1 << QStringLiteral("3000") << 2000;
        QTest::newRow("-40 pixels") << 1 << QStringLiteral("-40") << 2;
        QTest::newRow("huge pixels") << 1 << QStringLiteral("1e300") << 2000;
    }
    void scaleField()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(int, scale);
        addPicture(100, 80);
        resizewin *s = open();
        // The mode is set first, so the slider's range (2 to 100, or up to 2000) matches the row.
        s->modeSelect->setCurrentIndex(mode);
        s->ScaleSlider->setValue(50);
        s->ScaleField->setText(text);
        loseFocus(s->ScaleField);
        QCOMPARE(s->ScaleSlider->value(), scale);
        QCOMPARE(s->ScaleField->text(), Str(scale));
        QCOMPARE(editor_->scale(), scale);
        QCOMPARE(app_->scale(), scale);
    }

    // ---- arrows ----

    void arrows_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("qualityArrows");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // Each arrow click moves the value by one and stops at the slider's limits: 2 and 100 for
        // quality, and 100 percent or 2000 pixels for scale.
        QTest::newRow("quality up") << 0 << true << true << 50 << 51;
        QTest::newRow("quality up at 100") << 0 << true << true << 100 << 100;
        QTest::newRow("quality down") << 0 << true << false << 50 << 49;
        QTest::newRow("quality down at 2") << 0 << true << false << 2 << 2;
        QTest::newRow("scale up at 100 percent") << 0 << false << true << 100 << 100;
        QTest::newRow("scale up at 2000 pixels") << 1 << false << true << 2000 << 2000;
        QTest::newRow("scale up in pixels") << 1 << false << true << 700 << 701;
        QTest::newRow("scale down") << 0 << false << false << 50 << 49;
        QTest::newRow("scale down at 2") << 0 << false << false << 2 << 2;
    }
    void arrows()
    {
        QFETCH(int, mode);
        QFETCH(bool, qualityArrows);
        QFETCH(bool, up);
        QFETCH(int, from);
        QFETCH(int, to);
        resizewin *s = open();
        s->modeSelect->setCurrentIndex(mode);
        QSlider *slider = qualityArrows ? s->QualitySlider : s->ScaleSlider;
        UpDownArrows *arrows = qualityArrows ? s->UpDownArrowsQuality : s->UpDownArrowsScale;
        slider->setValue(from);
        (up ? arrows->upButton : arrows->downButton)->click();
        QCOMPARE(slider->value(), to);
        QCOMPARE(qualityArrows ? editor_->quality : editor_->scale(), to);
        QCOMPARE((qualityArrows ? s->qualiytField : s->ScaleField)->text(), Str(to));
        // The arrow buttons take no focus, so clicking them never takes keyboard focus from a
        // field.
        QCOMPARE(arrows->upButton->focusPolicy(), Qt::NoFocus);
    }

    // ---- the mode pop-up ----

    void percentToFit()
    {
        addPicture(2000, 1000);
        resizewin *s = open();
        s->ScaleSlider->setValue(40);
        // At 40 percent the 2000-pixel side would be 800, yet the switch gives 600. A switch from
        // percent always starts the fit size at 600, unless the pixel value is already larger.
        s->modeSelect->setCurrentIndex(1);
        QCOMPARE(s->ScaleSlider->maximum(), 2000);
        QCOMPARE(s->ScaleSlider->value(), 600);
        QCOMPARE(s->ScaleField->text(), QStringLiteral("600"));
        QCOMPARE(s->scaleSuffix->text(), QStringLiteral("pixels"));
        QCOMPARE(s->modetext->text(), QStringLiteral("Fit to Size:"));
        QCOMPARE(editor_->mode, ScaleMode::FitLongestSide);
        QCOMPARE(editor_->scale(), 600);
        QCOMPARE(app_->mode, ScaleMode::FitLongestSide);
        QCOMPARE(app_->scale(), 600);
        QVERIFY(testsupport::settle(editor_));
        // Fitting the 2000-pixel longest side to 600 gives 600 by 300.
        QCOMPARE(editor_->scaledPicture().size(), QSize(600, 300));
    }

    void fitKeepsALargerPixelSize()
    {
        addPicture(2000, 1000);
        resizewin *s = open();
        // Sets the editor's scale behind the sheet's back. In fit mode a value above 600 survives
        // the switch.
        editor_->setScale(900);  // a pixel value already above 600 stays
        s->modeSelect->setCurrentIndex(1);
        QCOMPARE(s->ScaleSlider->value(), 900);
        QVERIFY(testsupport::settle(editor_));
        // 900 pixels on the longest side of 2000 by 1000 gives 900 by 450.
        QCOMPARE(editor_->scaledPicture().size(), QSize(900, 450));
    }

    void fitToPercent_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("fit");
        QTest::addColumn<int>("percent");
        // The longest side is 1000, so 600 / 1000 gives 60 percent.
        QTest::newRow("800x1000 at 600") << QSize(800, 1000) << 600 << 60;
        // A picture already below the fit size is not enlarged, so the result is 100 percent.
        QTest::newRow("smaller than the fit size") << QSize(400, 300) << 600 << 100;
        // 600 / 50000 is 1.2 percent, raised to the slider minimum of 2.
        QTest::newRow("below 2 percent") << QSize(100, 50000) << 600 << 2;  // 1.2 %
    }
    void fitToPercent()
    {
        QFETCH(QSize, picture);
        QFETCH(int, fit);
        QFETCH(int, percent);
        app_->mode = ScaleMode::FitLongestSide;
        app_->setScale(fit);
        editor_->mode = ScaleMode::FitLongestSide;
        editor_->setScale(fit);
        // Flat pictures, added after the fit mode is set, so their first rendering is already
        // fitted.
        addPicture(picture.width(), picture.height(), true);
        resizewin *s = open();
        QCOMPARE(s->ScaleSlider->value(), fit);
        QCOMPARE(s->scaleSuffix->text(), QStringLiteral("pixels"));
        s->modeSelect->setCurrentIndex(0);
        QCOMPARE(s->ScaleSlider->maximum(), 100);
        QCOMPARE(s->ScaleSlider->value(), percent);
        QCOMPARE(s->ScaleField->text(), Str(percent));
        QCOMPARE(s->scaleSuffix->text(), QStringLiteral("%"));
        QCOMPARE(s->modetext->text(), QStringLiteral("Image Scale:"));
        QCOMPARE(editor_->mode, ScaleMode::Percent);
        QCOMPARE(editor_->scale(), percent);
        QCOMPARE(app_->mode, ScaleMode::Percent);
        QCOMPARE(app_->scale(), percent);
    }

    void fitToPercentRightAfterAFitChange()
    {
        // The fit size changes and, before its rendering arrives, the mode goes to percent: the
        // percentage is that of the output at the new fit size, not of the rendering on view.
        app_->mode = ScaleMode::FitLongestSide;
        app_->setScale(400);
        editor_->mode = ScaleMode::FitLongestSide;
        editor_->setScale(400);
        addPicture(400, 500, true);
        resizewin *s = open();
        QVERIFY(testsupport::settle(editor_));
        // Fitting 400 by 500 to 400 pixels gives a height of 400.
        QCOMPARE(editor_->scaledPicture().height(), 400);
        s->ScaleSlider->setValue(250);  // a rendering at 250 pixels is on its way
        s->modeSelect->setCurrentIndex(0);
        // 250 / 500 gives 50, taken from the picture's own longest side. The 400 pixels on view
        // would give 62.5 instead.
        QCOMPARE(s->ScaleSlider->value(), 50);
        QVERIFY(testsupport::settle(editor_));
        // 50 percent of 400 by 500 gives 200 by 250.
        QCOMPARE(editor_->scaledPicture().size(), QSize(200, 250));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(200, 250));
    }

    void openingKeepsAFitSizeBelow600()
    {
        // Only a switch from percent mode starts the fit size at 600; opening does not.
        addPicture(2000, 1000);
        app_->mode = ScaleMode::FitLongestSide;
        app_->setScale(400);
        editor_->mode = ScaleMode::FitLongestSide;
        editor_->setScale(400);
        resizewin *s = open();
        // Opening keeps the stored fit size of 400 and writes it back unchanged.
        QCOMPARE(s->ScaleSlider->value(), 400);
        QCOMPARE(editor_->scale(), 400);
        QCOMPARE(app_->scale(), 400);
    }

    void twoEditorsEachKeepTheirFitSize()
    {
        // Editors A and B both fit to 800 pixels.
        app_->mode = ScaleMode::FitLongestSide;
        app_->setScale(800);
        QPointer<Editor> a = editor_;
        QPointer<Editor> b = new Editor();
        // Both editors get the same 2000 by 1000 picture at an 800-pixel fit, which gives 800 by
        // 400.
        for (Editor *e : {a.data(), b.data()}) {
            e->mode = ScaleMode::FitLongestSide;
            e->setScale(800);
            e->add(testsupport::gradient(2000, 1000), QStringLiteral("P"), QDateTime::currentDateTime(), QString());
            e->selectEntry(0);
            QVERIFY(testsupport::settle(e));
            QCOMPARE(e->scaledPicture().size(), QSize(800, 400));
        }
        // One activation event, reused for both sheets.
        QEvent activate(QEvent::WindowActivate);

        // In A's sheet: percent, 50, OK. App now holds percent mode at 50.
        resizewin *sa = open(a);
        // Activation makes the sheet follow its opener, which here is in fit mode at 800.
        QCoreApplication::sendEvent(sa, &activate);
        QCOMPARE(sa->ScaleSlider->value(), 800);
        sa->modeSelect->setCurrentIndex(0);
        sa->ScaleSlider->setValue(50);
        // OK leaves percent mode at 50 in App.
        sa->PushButton1->click();
        QCOMPARE(app_->mode, ScaleMode::Percent);
        QCOMPARE(app_->scale(), 50);
        QVERIFY(testsupport::settle(a));
        // 50 percent of 2000 by 1000 gives 1000 by 500.
        QCOMPARE(a->scaledPicture().size(), QSize(1000, 500));

        // B's sheet opens on App's percentage, then follows B's mode: B keeps 800 pixels.
        resizewin *sb = open(b);
        QCoreApplication::sendEvent(sb, &activate);
        QCOMPARE(sb->modeSelect->currentIndex(), 1);
        QCOMPARE(sb->ScaleSlider->value(), 800);
        QCOMPARE(sb->ScaleField->text(), QStringLiteral("800"));
        QCOMPARE(sb->scaleSuffix->text(), QStringLiteral("pixels"));
        QCOMPARE(b->mode, ScaleMode::FitLongestSide);
        QCOMPARE(b->scale(), 800);
        QVERIFY(testsupport::settle(b));
        QCOMPARE(b->scaledPicture().size(), QSize(800, 400));
        QCOMPARE(app_->mode, ScaleMode::FitLongestSide);
        QCOMPARE(app_->scale(), 800);
        // Later activations change nothing; A keeps its percentage.
        QCoreApplication::sendEvent(sb, &activate);
        QCOMPARE(b->scale(), 800);
        QCOMPARE(a->mode, ScaleMode::Percent);
        QCOMPARE(a->scale(), 50);

        // A switch from percent in the same sheet still starts at 600 pixels.
        sb->modeSelect->setCurrentIndex(0);
        sb->modeSelect->setCurrentIndex(1);
        QCOMPARE(b->scale(), 600);
        // B was made here and not in editor_, so cleanup would not delete it.
        delete b.data();
    }

    void percentWithoutAPicture()
    {
        app_->mode = ScaleMode::FitLongestSide;
        app_->setScale(600);
        editor_->mode = ScaleMode::FitLongestSide;
        editor_->setScale(600);
        resizewin *s = open();
        QCOMPARE(s->ScaleSlider->value(), 600);
        s->modeSelect->setCurrentIndex(0);
        // With no picture there is nothing to measure a percentage against, so the switch gives
        // 100.
        QCOMPARE(s->ScaleSlider->value(), 100);
        QCOMPARE(s->ScaleField->text(), QStringLiteral("100"));
        QCOMPARE(editor_->scale(), 100);
        QCOMPARE(app_->scale(), 100);
        QCOMPARE(editor_->mode, ScaleMode::Percent);
        QVERIFY(editor_->scaledPicture().isNull());
        QVERIFY(editor_->images.empty());
    }

    void activationFollowsTheOpenersMode()
    {
        addPicture(2000, 1000);
        resizewin *s = open();
        // Changes the editor behind the sheet. The activation event below is what makes the sheet
        // pick this up.
        editor_->mode = ScaleMode::FitLongestSide;
        editor_->setScale(800);
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(s, &activate);
        QCOMPARE(s->modeSelect->currentIndex(), 1);
        QCOMPARE(s->ScaleSlider->value(), 800);
        // Activation also places the sheet again, 20 pixels below the editor's top.
        QCOMPARE(s->geometry().top(), editor_->geometry().top() + 20);
    }

    void closedEditorTakesItsSheets()
    {
        QPointer<resizewin> s(open());
        editor_->close();
        // Polled, because the editor is deleted only after close returns to the event loop.
        QTRY_VERIFY(editor_.isNull());
        // The sheet went with its parent editor.
        QVERIFY(s.isNull());
    }
};

// Creates the application object and runs every private slot in order. The class is declared in
// this file with Q_OBJECT, so its moc output is included below.
QTEST_MAIN(tst_resizewin)
#include "tst_resizewin.moc"
