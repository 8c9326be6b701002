#pragma once
// The scale and quality sheet of one editor window: the scale mode, the scale and the JPEG
// quality. It has no Cancel: every change goes at once into the editor that opened it (which
// renders its preview again) and into App (the default for editors opened later). OK only
// hides it; each use of the editor's Size Settings tool makes a new sheet.

#include <QDialog>
#include <QLineEdit>
#include <QPointer>

class Editor;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

// Two small arrow buttons, one over the other; each press (repeated while held) is one step.
class UpDownArrows : public QWidget {
    Q_OBJECT
public:
    explicit UpDownArrows(QWidget *parent = nullptr);
    QToolButton *upButton = nullptr;
    QToolButton *downButton = nullptr;

signals:
    void Up();
    void Down();

protected:
    void resizeEvent(QResizeEvent *e) override;
};

// A text field that reports losing the keyboard focus (not to a pop-up menu of its own).
class FocusTextField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void LostFocus();

protected:
    void focusOutEvent(QFocusEvent *e) override;
};

class resizewin : public QDialog {
    Q_OBJECT
public:
    // Stores editor as the opener first, then builds the window and its controls, which reads
    // App (the pop-up's and the window's Open).
    explicit resizewin(Editor *editor);
    ~resizewin() override;

    QPointer<Editor> opener;

    QSlider *ScaleSlider = nullptr;
    QSlider *QualitySlider = nullptr;
    QLabel *modetext = nullptr;
    QLabel *StaticText1 = nullptr;
    QComboBox *modeSelect = nullptr;
    QLabel *StaticText2 = nullptr;
    FocusTextField *qualiytField = nullptr;
    QLabel *StaticText3 = nullptr;
    FocusTextField *ScaleField = nullptr;
    QLabel *scaleSuffix = nullptr;
    QPushButton *PushButton1 = nullptr;
    UpDownArrows *UpDownArrowsQuality = nullptr;
    UpDownArrows *UpDownArrowsScale = nullptr;

    // Assigns a slider's Value (brought within its range). Its ValueChanged handler runs also
    // when the value stays the same, so that the field and the opener always follow.
    void setSliderValue(QSlider *slider, int value);

    // Handlers.
    void ScaleSlider_ValueChanged();
    void QualitySlider_ValueChanged();
    void modeSelect_Change();
    void modeSelect_Open();
    void qualiytField_LostFocus();
    void ScaleField_LostFocus();
    void PushButton1_Action();
    void UpDownArrowsQuality_Up();
    void UpDownArrowsQuality_Down();
    void UpDownArrowsScale_Up();
    void UpDownArrowsScale_Down();
    void Event_Activate();
    void Event_Open();

protected:
    bool event(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void reject() override;

private:
    void CreateControls();
    void runSliderHandler(QSlider *slider);

    QSize lastSize_;
    // The fit size the opener had when the sheet was made (0: it was scaling by percent), and
    // whether the sheet is still opening (until its first activation or a switch to percent).
    int openerFit_ = 0;
    bool opening_ = true;
};
