#pragma once
// The small round cancel button of the progress sheet: a grey disc with an x cut out of it,
// in three shades (155 at rest, 100 under the pointer, 75 once pressed). A press sets the
// public flag clicked at once; only the loader clears it.

#include <QImage>
#include <QWidget>

class CancelButton : public QWidget {
    Q_OBJECT
public:
    explicit CancelButton(QWidget *parent = nullptr);

    bool clicked = false;  // set by a press, cleared by the loader that sees it
    bool over = false;     // the pointer is over the button
    QImage buffer;         // the button as last drawn (ARGB32; alpha 0 where cut out)

    // Draws the button at once in a grey level (0..255).
    void Draw(int shade);

    // The shade the button's state calls for.
    int stateShade() const { return clicked ? 75 : (over ? 100 : 155); }

    // The button's picture in a shade, for a control of w by h; null for an empty size.
    static QImage makePicture(int w, int h, int shade);

    // Sets clicked and says so: work that waits (for memory, for a prepared file) stops at once.
    void press();

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    bool pressKept_ = false;  // never set: the button does not claim the rest of a press
    bool drawing_ = false;    // a repaint brought about by Draw is under way
};
