#pragma once
// The watermark well of the settings sheet: a rounded panel that shows its picture at its own
// size, centred, and takes dropped files (only files: picture data without a file is refused),
// always as a copy. What a drop does is the owner's business (the DropObject signal); the
// well only draws Image, which its owner sets.

#include <QImage>
#include <QWidget>

class QMimeData;

class MyImagewell : public QWidget {
    Q_OBJECT
public:
    explicit MyImagewell(QWidget *parent = nullptr);

    QImage Image;  // the picture shown; null: none

    // True when a drag carries something the well takes: its first item is a local file.
    static bool acceptsDrag(const QMimeData *data);

signals:
    void DropObject(const QMimeData *data);

protected:
    void paintEvent(QPaintEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
};
