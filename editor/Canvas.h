#pragma once
// A plain drawing surface whose events go to callbacks, the way the editor window wires its
// canvases. A press handler's result says whether this press's drags and release are wanted;
// the answer is kept here (never mapped to ignore(), which would pass the press to the parent).

#include <QWidget>
#include <functional>

class Canvas : public QWidget {
    Q_OBJECT
public:
    explicit Canvas(QWidget *parent = nullptr);

    std::function<void(QPainter &)> onPaint;
    std::function<bool(int x, int y)> onMouseDown;
    std::function<void(int x, int y)> onMouseDrag;
    std::function<void(int x, int y)> onMouseUp;
    // deltaX/deltaY in wheel units (one notch = 1), positive down and right.
    std::function<bool(int x, int y, int deltaX, int deltaY)> onMouseWheel;

    // A highlight frame drawn over the content (the drag feedback); 0 width: none.
    void setHighlightFrame(const QColor &color, int width);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    bool pressKept_ = false;
    QColor frameColor_;
    int frameWidth_ = 0;
    int wheelRemainder_ = 0;
};
