#pragma once
// One line of status text, left or right aligned, drawn again in full at every paint.

#include <QString>
#include <QWidget>

class mytext : public QWidget {
    Q_OBJECT
public:
    explicit mytext(QWidget *parent = nullptr);

    QString text;   // the line last handed to update()
    int align = 0;  // 0 left, 1 right; any other value draws nothing

    // Stores the line and shows it at once.
    void update(const QString &text);
    using QWidget::update;

    // The x at which the line starts for a given width: 0 when left aligned, the width less
    // the line's advance (rounded) when right aligned.
    int textX() const;

protected:
    void paintEvent(QPaintEvent *) override;
};
