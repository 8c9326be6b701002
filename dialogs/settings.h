#pragma once
// The settings sheet: the application-wide output options held by App (creation dates,
// the overwrite question, the watermark, its place and its picture). One sheet serves every
// editor window: the application owns it, lends it to the editor that opens it, and takes it
// back when it is hidden or when that editor closes, so it keeps its state between openings.
//
// Every option but the picture is written into App the moment it changes; the watermark
// options also make the opener render its preview again. The picture dropped on the well takes
// effect when Done is pressed (and, failing that, when the settings window goes away).

#include "core/PictureMemory.h"

#include <QDialog>
#include <QImage>
#include <QPointer>

class Editor;
class MyImagewell;
class QCheckBox;
class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;

class settings : public QDialog {
    Q_OBJECT
public:
    // The one settings window: the existing one (shown or hidden), or a new one, whose Open
    // events read App.
    static settings *instance();
    // The window when it exists, without making one.
    static settings *existing();

    ~settings() override;

    // The editor that opened the sheet last; its preview is rendered again by the watermark
    // options and by Done.
    QPointer<Editor> opener;

    QCheckBox *preservedatebox = nullptr;
    QCheckBox *warnoverwritebox = nullptr;
    QPushButton *PushButton1 = nullptr;
    QCheckBox *WatermarkCheck = nullptr;
    MyImagewell *ImageWell1 = nullptr;
    QLabel *StaticText1 = nullptr;
    QComboBox *watermarkvalign = nullptr;
    QComboBox *watermarkhalign = nullptr;

    // Makes editor the opener and shows the sheet within it (not modal).
    void showWithin(Editor *editor);
    // The editor the sheet is lent to while shown, if any.
    QWidget *shownWithin() const;

    // Handlers.
    void preservedatebox_Action();
    void warnoverwritebox_Action();
    void PushButton1_Action();
    void WatermarkCheck_Action();
    void ImageWell1_DropObject(const QMimeData *data);
    void ImageWell1_Close();
    void watermarkvalign_Change();
    void watermarkhalign_Change();

    // True while a dropped file is still being read.
    bool dropPending() const { return dropPending_; }

signals:
    // The reading of a dropped file has ended (the well shows its picture, or is empty when the
    // file was no picture).
    void wellChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void reject() override;

private:
    settings();
    void CreateControls();
    void Open();
    void renderOpener(bool refreshCanvas);
    void giveBack();
    void finishDrop(int serial, const QImage &fromFile);
    // Done's work: picture (when there is one) becomes the watermark picture; ed renders again.
    void applyDone(const QImage &picture, Editor *ed);

    QPointer<QWidget> lentTo_;
    bool closed_ = false;  // the close rule of the well has run

    // A dropped file is read on the program's pool; a later drop supersedes an earlier one.
    int dropSerial_ = 0;
    bool dropPending_ = false;
    // Done pressed while the drop of this serial was read (0: none), and the editor it renders.
    int doneSerial_ = 0;
    QPointer<Editor> doneFor_;
    // The dropped file, and its memory while asked for and not yet granted.
    QString dropFile_;
    PictureMemory::Pending dropMemory_;
    void startDropDecode(const QString &file, int serial, PictureMemory::Lease lease);
};
