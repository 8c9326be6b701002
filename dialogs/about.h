#pragma once
// The about window: the product picture, the name, the version, the credits and a link to
// our web page. There is at most one; it is not modal, and closing it destroys it (the next
// About makes a new one). It belongs to the application, not to an editor window.

#include <QImage>
#include <QString>
#include <QWidget>

class Canvas;
class QLabel;
class QPainter;

class about : public QWidget {
    Q_OBJECT
public:
    // The open about window, or a new one when none is open.
    static about *instance();
    // The open about window, or nullptr, without making one.
    static about *existing();

    // The address the link opens, and the link's text.
    static const QString kWebAddress;
    static const QString kLinkText;

    Canvas *Canvas1 = nullptr;      // the product picture
    QLabel *StaticText1 = nullptr;  // the product name
    QLabel *StaticText2 = nullptr;  // the version
    QLabel *StaticText3 = nullptr;  // the credits
    QLabel *StaticText4 = nullptr;  // the link

    void Canvas1_Paint(QPainter &g);
    void StaticText2_Open();
    bool StaticText4_MouseDown(int x, int y);

protected:
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    about();
    void CreateControls();
};

// The product picture, read once and kept for the rest of the run; null while the file cannot
// be read (every call tries again until it can).
QImage Kestrova();
// Where Kestrova() reads the picture: the program's resources unless changed (tests). Setting
// it forgets the picture read so far.
void setKestrovaPictureFile(const QString &path);
