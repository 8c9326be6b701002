/*
 * Builds the scale and quality sheet's controls at fixed positions, connects each one to its
 * handler, and keeps the sliders, the text fields and the opening editor in step. Every way of
 * changing a value ends in a slider: the arrows, a field losing focus and the Open events all call
 * setSliderValue, and each slider's handler copies its value into its field, into the editor
 * (which renders again) and into App. The mode pop-up changes the scale slider's maximum and
 * converts the current scale between a percentage and a pixel fit. Order matters in construction:
 * openerFit_ is taken before modeSelect_Open and Event_Open run, because their handlers write
 * App's values into the opener.
 */
#include "dialogs/resizewin.h"

#include "core/App.h"
#include "core/Render.h"
#include "core/Util.h"
#include "dialogs/Sheets.h"
#include "editor/Editor.h"
#include "editor/SheetSupport.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

namespace {

using namespace EdgeLock;

// Which window edges each control follows when the sheet is resized.
void followEdges(QWidget *w, int locks, int dw)
{
    // A null control is skipped, and so is a resize that leaves the width unchanged.
    if (!w || dw == 0)
        return;
    // Only the width change is passed on, with 0 for height, so making the sheet taller or shorter
    // moves no control.
    w->setGeometry(lockedGeometry(w->geometry(), locks, dw, 0));
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, QRect r, Qt::Alignment align)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    // The given horizontal alignment is combined with vertical centring, and plain text with no
    // wrapping keeps each label to one line.
    l->setAlignment(align | Qt::AlignVCenter);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(false);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 0));
    l->setPalette(p);
    return l;
}

FocusTextField *makeField(QWidget *parent, const char *name, QRect r)
{
    auto *f = new FocusTextField(parent);
    f->setObjectName(QLatin1String(name));
    f->setGeometry(r);
    f->setFrame(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::Text, QColor(0, 0, 0));
    f->setPalette(p);
    return f;
}

QSlider *makeSlider(QWidget *parent, const char *name, QRect r, int minimum, int value, int maximum)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QLatin1String(name));
    s->setGeometry(r);
    s->setRange(minimum, maximum);
    s->setValue(value);
    s->setTracking(true);
    s->setTickPosition(QSlider::NoTicks);
    return s;
}

}  // namespace

// ---- UpDownArrows -------------------------------------------------------------------------------

UpDownArrows::UpDownArrows(QWidget *parent) : QWidget(parent)
{
    // No focus for the composite or its buttons, so pressing an arrow leaves the focus in the text
    // field beside it and no LostFocus fires from that click.
    setFocusPolicy(Qt::NoFocus);
    upButton = new QToolButton(this);
    upButton->setArrowType(Qt::UpArrow);
    downButton = new QToolButton(this);
    downButton->setArrowType(Qt::DownArrow);
    for (QToolButton *b : {upButton, downButton}) {
        b->setFocusPolicy(Qt::NoFocus);
        // Holding a button repeats clicked, and each repeat is one more Up or Down step.
        b->setAutoRepeat(true);
        b->setAutoRaise(false);
    }
    connect(upButton, &QToolButton::clicked, this, &UpDownArrows::Up);
    connect(downButton, &QToolButton::clicked, this, &UpDownArrows::Down);
}

void UpDownArrows::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Integer halving gives any odd pixel to the lower button; at a height of 23 the up button
    // gets 11 and the down button gets 12.
    const int h = height() / 2;
    upButton->setGeometry(0, 0, width(), h);
    downButton->setGeometry(0, h, width(), height() - h);
}

// ---- FocusTextField -----------------------------------------------------------------------------

void FocusTextField::focusOutEvent(QFocusEvent *e)
{
    QLineEdit::focusOutEvent(e);
    // The field's own context menu takes the focus for a moment; that is no leaving.
    if (e->reason() != Qt::PopupFocusReason)
        emit LostFocus();
}

// ---- resizewin ------------------------------------------------------------------------------------

resizewin::resizewin(Editor *editor) : QDialog(editor, kSheetFlags), opener(editor)
{
    // Taken before the Open events write App's scale into the opener.
    if (editor && editor->mode == ScaleMode::FitLongestSide)
        openerFit_ = editor->scale();
    setObjectName(QStringLiteral("resizewin"));
    setWindowTitle(QStringLiteral("Size Settings"));  // the tool that opens it
    setModal(false);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    setSizeGripEnabled(false);
    // lastSize_ starts equal to the size just set, so the first resize event measures a width
    // change of 0 and moves nothing.
    resize(606, 110);
    lastSize_ = QSize(606, 110);
    CreateControls();
    // The Open events: the pop-up's, then the window's; both read App.
    modeSelect_Open();
    Event_Open();
}

resizewin::~resizewin()
{
    // Nothing may reach the handlers while the controls go away.
    opener = nullptr;
    // Blocking signals stops signals raised while the controls are torn down, such as a field
    // losing focus, from running any handler.
    for (QObject *o : std::initializer_list<QObject *>{ScaleSlider, QualitySlider, modeSelect, qualiytField,
                                                       ScaleField, UpDownArrowsQuality, UpDownArrowsScale,
                                                       PushButton1})
        if (o)
            o->blockSignals(true);
}

void resizewin::CreateControls()
{
    // The scale range here is temporary: Event_Open and modeSelect_Change later set the maximum to
    // 100 or 2000, depending on the mode.
    ScaleSlider = makeSlider(this, "ScaleSlider", QRect(112, 45, 385, 16), 2, 100, 1000);
    QualitySlider = makeSlider(this, "QualitySlider", QRect(112, 18, 385, 19), 2, 85, 100);
    modetext = makeLabel(this, "modetext", QStringLiteral("Image Scale:"), QRect(20, 41, 86, 20), Qt::AlignRight);
    StaticText1 = makeLabel(this, "StaticText1", QStringLiteral("Quality:"), QRect(20, 14, 86, 20), Qt::AlignRight);

    modeSelect = new QComboBox(this);
    modeSelect->setObjectName(QStringLiteral("modeSelect"));
    modeSelect->setGeometry(112, 70, 142, 20);
    // The row index is converted directly to and from ScaleMode in the handlers, so the order of
    // these rows must match the enum's.
    modeSelect->addItems({QStringLiteral("Scale by Percent"), QStringLiteral("Fit to size")});
    modeSelect->setCurrentIndex(0);

    StaticText2 = makeLabel(this, "StaticText2", QStringLiteral("Mode:"), QRect(20, 71, 86, 20), Qt::AlignRight);
    qualiytField = makeField(this, "qualiytField", QRect(518, 15, 41, 22));
    StaticText3 = makeLabel(this, "StaticText3", QStringLiteral("%"), QRect(560, 17, 24, 20), Qt::AlignLeft);
    ScaleField = makeField(this, "ScaleField", QRect(518, 42, 41, 22));
    scaleSuffix = makeLabel(this, "scaleSuffix", QStringLiteral("%"), QRect(560, 42, 45, 20), Qt::AlignLeft);

    PushButton1 = new QPushButton(QStringLiteral("OK"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(434, 70, 80, 20);
    PushButton1->setDefault(true);
    PushButton1->setAutoDefault(true);

    UpDownArrowsQuality = new UpDownArrows(this);
    UpDownArrowsQuality->setObjectName(QStringLiteral("UpDownArrowsQuality"));
    UpDownArrowsQuality->setGeometry(502, 15, 13, 23);
    UpDownArrowsScale = new UpDownArrows(this);
    UpDownArrowsScale->setObjectName(QStringLiteral("UpDownArrowsScale"));
    UpDownArrowsScale->setGeometry(502, 42, 13, 23);

    // The connections are made only after every control exists and has its first value, so
    // building the sheet runs no handler; using this as the context drops them when the sheet is
    // destroyed.
    connect(ScaleSlider, &QSlider::valueChanged, this, [this] { ScaleSlider_ValueChanged(); });
    connect(QualitySlider, &QSlider::valueChanged, this, [this] { QualitySlider_ValueChanged(); });
    connect(modeSelect, &QComboBox::currentIndexChanged, this, [this] { modeSelect_Change(); });
    connect(qualiytField, &FocusTextField::LostFocus, this, [this] { qualiytField_LostFocus(); });
    connect(ScaleField, &FocusTextField::LostFocus, this, [this] { ScaleField_LostFocus(); });
    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
    connect(UpDownArrowsQuality, &UpDownArrows::Up, this, [this] { UpDownArrowsQuality_Up(); });
    connect(UpDownArrowsQuality, &UpDownArrows::Down, this, [this] { UpDownArrowsQuality_Down(); });
    connect(UpDownArrowsScale, &UpDownArrows::Up, this, [this] { UpDownArrowsScale_Up(); });
    connect(UpDownArrowsScale, &UpDownArrows::Down, this, [this] { UpDownArrowsScale_Down(); });
}

void resizewin::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    // lastSize_ is updated on every event, so each event passes only its own width change. The
    // sliders are locked to the left and right edges; the fields, suffixes, OK and arrows are
    // locked to the right edge only.
    const int dw = e->size().width() - lastSize_.width();
    lastSize_ = e->size();
    followEdges(ScaleSlider, L | T | R, dw);
    followEdges(QualitySlider, L | T | R, dw);
    for (QWidget *w : std::initializer_list<QWidget *>{qualiytField, StaticText3, ScaleField, scaleSuffix, PushButton1,
                                                       UpDownArrowsQuality, UpDownArrowsScale})
        followEdges(w, T | R, dw);
}

bool resizewin::event(QEvent *e)
{
    // Runs on every activation, not just the first, before the dialog's own handling.
    if (e->type() == QEvent::WindowActivate)
        Event_Activate();
    return QDialog::event(e);
}

void resizewin::setSliderValue(QSlider *slider, int value)
{
    if (!slider)
        return;
    // The handler runs exactly once per call: through valueChanged when the clamped value differs,
    // or directly when it does not. For example, 5000 on a slider already at its maximum of 1000
    // stays at 1000 and calls the handler directly.
    const int before = slider->value();
    slider->setValue(value);  // brought within the range; a change raises valueChanged
    if (slider->value() == before)
        runSliderHandler(slider);
}

void resizewin::runSliderHandler(QSlider *slider)
{
    if (slider == ScaleSlider)
        ScaleSlider_ValueChanged();
    else if (slider == QualitySlider)
        QualitySlider_ValueChanged();
}

void resizewin::ScaleSlider_ValueChanged()
{
    ScaleField->setText(Str(ScaleSlider->value()));
    // repaint draws the field at once instead of waiting for the next turn of the event loop.
    ScaleField->repaint();
    Editor *ed = opener.data();
    // With no opener left, only the field follows the slider, and App is not updated either.
    if (!ed)
        return;
    // The editor gets the new scale before it renders, and App is updated last.
    ed->setScale(ScaleSlider->value());
    // The preview keeps its scroll position as far as the new picture allows.
    ed->rerender(Editor::RenderStage::Scale, Editor::ScrollPositions::Keep);
    if (App::exists())
        App::instance().setScale(ScaleSlider->value());
}

void resizewin::QualitySlider_ValueChanged()
{
    qualiytField->setText(Str(QualitySlider->value()));
    qualiytField->repaint();
    Editor *ed = opener.data();
    if (!ed)
        return;
    ed->quality = QualitySlider->value();
    ed->rerender(Editor::RenderStage::Quality);
    // App keeps the quality as the default for editors opened later.
    if (App::exists())
        App::instance().quality = QualitySlider->value();
}

void resizewin::modeSelect_Change()
{
    Editor *ed = opener.data();
    if (!ed)
        return;
    const ScaleMode picked = ScaleMode(modeSelect->currentIndex());  // the pop-up rows follow the modes
    if (picked == ScaleMode::Percent) {
        opening_ = false;  // from here on a switch to fit comes from percent
        const ScaleMode before = ed->mode;
        if (App::exists())
            App::instance().mode = ScaleMode::Percent;
        ed->mode = ScaleMode::Percent;
        const QImage &original = ed->originalPicture();
        // The current output's height as a percentage of the picture's, set while the maximum
        // is still the pixel one. The output is the one of the values in force, not the
        // rendering on view, which may still be on its way.
        const QSize out = original.isNull() ? QSize()
                                            : scaledSize(original.width(), original.height(),
                                                         scaleFactor(before, ed->scale(), original.width(), original.height()));
        // For example, an output 450 pixels high from a picture 3000 high sets the slider to 15. A
        // null picture or an empty size leaves the value as it was.
        if (out.height() > 0 && out.width() > 0)
            setSliderValue(ScaleSlider, Int(double(out.height()) / double(original.height()) * 100.0));
        // Lowering the maximum clamps a larger value. With no picture, a fit of 600 becomes 100,
        // and that change runs the scale handler through valueChanged.
        ScaleSlider->setMaximum(100);
        if (!ed->originalPicture().isNull())
            ed->rerender(Editor::RenderStage::Scale);
        ScaleField->setText(Str(ScaleSlider->value()));
        scaleSuffix->setText(QStringLiteral("%"));
        modetext->setText(QStringLiteral("Image Scale:"));
    } else if (picked == ScaleMode::FitLongestSide) {
        // Coming from percent mode the longer side starts at 600 pixels. The switch that the
        // sheet's own opening makes (the pop-up set to App's mode, or at the first activation to
        // the opener's) keeps the fit size the opener had: what the sheet showed before, and
        // what App held meanwhile, may be a percentage, not the opener's size.
        const int fit = (opening_ && openerFit_ > 0) ? openerFit_ : std::max(ed->scale(), 600);
        if (App::exists())
            App::instance().mode = ScaleMode::FitLongestSide;
        ed->mode = ScaleMode::FitLongestSide;
        ScaleSlider->setMaximum(2000);  // before the value, so that a pixel size is not cut to 100
        // From percent mode at 50, the fit becomes max(50, 600) = 600. While the sheet is opening
        // with an opener fit of 800, it becomes 800. From a fit of 1200, it stays 1200.
        setSliderValue(ScaleSlider, fit);
        if (!ed->originalPicture().isNull())
            ed->rerender(Editor::RenderStage::Scale);
        ScaleField->setText(Str(ScaleSlider->value()));
        scaleSuffix->setText(QStringLiteral("pixels"));
        modetext->setText(QStringLiteral("Fit to Size:"));
    }
}

void resizewin::modeSelect_Open()
{
    const ScaleMode m = App::exists() ? App::instance().mode : ScaleMode::Percent;
    // Selecting App's mode raises currentIndexChanged only when it differs from row 0. That runs
    // modeSelect_Change while opening_ is still true; App's percent mode leaves the pop-up
    // untouched.
    modeSelect->setCurrentIndex(int(m));
}

void resizewin::qualiytField_LostFocus()
{
    // A reading below 2 restores 85. Larger readings are clamped by the slider, so 250 becomes
    // 100, and the handler then writes 100 back into the field.
    if (Val(qualiytField->text()) < 2)
        qualiytField->setText(QStringLiteral("85"));
    setSliderValue(QualitySlider, Int(Val(qualiytField->text())));
}

void resizewin::ScaleField_LostFocus()
{
    Editor *ed = opener.data();
    if (!ed)
        return;
    // The typed scale reaches the slider only when hasScaleRule holds for the editor's mode;
    // otherwise the text is left as typed.
    if (hasScaleRule(ed->mode))
        setSliderValue(ScaleSlider, Int(Val(ScaleField->text())));
}

void resizewin::PushButton1_Action()
{
    // The hidden sheet stays a child of the editor until the next openResizeWin call deletes it.
    hide();
}

void resizewin::reject()
{
    // No Cancel: closing the sheet is the same as OK, every value is already in effect.
    PushButton1_Action();
}

void resizewin::UpDownArrowsQuality_Up()
{
    // At the limit the value does not move, and setSliderValue still runs the handler directly.
    setSliderValue(QualitySlider, std::min(QualitySlider->maximum(), QualitySlider->value() + 1));
}

void resizewin::UpDownArrowsQuality_Down()
{
    setSliderValue(QualitySlider, std::max(QualitySlider->minimum(), QualitySlider->value() - 1));
}

void resizewin::UpDownArrowsScale_Up()
{
    setSliderValue(ScaleSlider, std::min(ScaleSlider->maximum(), ScaleSlider->value() + 1));
}

void resizewin::UpDownArrowsScale_Down()
{
    setSliderValue(ScaleSlider, std::max(ScaleSlider->minimum(), ScaleSlider->value() - 1));
}

void resizewin::Event_Activate()
{
    Editor *ed = opener.data();
    if (!ed)
        return;
    // If the editor's mode differs from the pop-up's, modeSelect_Change runs here while opening_
    // is still true, so the opener's fit size is used; opening_ is cleared only after that.
    modeSelect->setCurrentIndex(int(ed->mode));
    opening_ = false;
    QRect g = geometry();
    // Every activation puts the sheet back 20 pixels below the editor's top edge and leaves its
    // horizontal position alone.
    const int top = ed->geometry().y() + 20;
    if (g.y() != top) {
        g.moveTop(top);
        setGeometry(g);
    }
}

void resizewin::Event_Open()
{
    const App *app = App::exists() ? &App::instance() : nullptr;
    const ScaleMode m = app ? app->mode : ScaleMode::Percent;
    // The maximum is set before the value, so a fit such as 1500 is not cut to the temporary
    // maximum of 1000. Without an App, the slider uses percent mode with a scale of 100.
    if (m == ScaleMode::Percent)
        ScaleSlider->setMaximum(100);
    else if (m == ScaleMode::FitLongestSide)
        ScaleSlider->setMaximum(2000);
    setSliderValue(ScaleSlider, std::max(1, app ? app->scale() : 100));
    // Floors are applied before the slider clamps: an App quality of 10 becomes 20, and a scale of
    // 0 becomes 1.
    setSliderValue(QualitySlider, std::max(20, app ? app->quality : 85));
    qualiytField->setText(Str(QualitySlider->value()));
}

// ---- the Size Settings tool ------------------------------------------------------------------------

void openResizeWin(Editor *editor)
{
    if (!editor)
        return;
    // Sheets that OK has hidden are never shown again: release them now.
    const auto old = editor->findChildren<resizewin *>(Qt::FindDirectChildrenOnly);
    // Only hidden direct children are released; a sheet that is still visible stays open next to
    // the new one.
    for (resizewin *w : old)
        if (w->isHidden())
            w->deleteLater();

    auto *sheet = new resizewin(editor);
    const QRect eg = editor->geometry();
    // The sheet opens 100 pixels right of and 20 pixels below the editor's top-left corner,
    // matching the top offset that Event_Activate enforces.
    sheet->setGeometry(QRect(eg.x() + 100, eg.y() + 20, sheet->width(), sheet->height()));
    sheet->setSliderValue(sheet->QualitySlider, editor->quality);
    sheet->setSliderValue(sheet->ScaleSlider, editor->scale());
    // Activating the sheet runs Event_Activate, which sets the pop-up to the editor's mode.
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}
