#pragma once
// A text label used as a toolbar item. Pressing it shows its text in bold and a release
// inside it raises Clicked; a label that carries a menu pops the menu up just below itself
// on the press and raises Clicked with the chosen entry (nullptr when dismissed).

#include <QLabel>
#include <QMenu>
#include <QPointer>

#include <functional>

class QAction;

class ToolLabel : public QLabel {
    Q_OBJECT
public:
    explicit ToolLabel(const QString &text, QWidget *parent = nullptr);
    ~ToolLabel() override;

    // Gives the label its pop-up menu (whose actions are the entries shown). The label takes
    // the menu over (it becomes the menu's parent) and releases the previous one; nullptr
    // takes the menu away.
    void setTheMenu(QMenu *menu);
    QMenu *TheMenu() const { return mymenu; }

    // True while a press on a label without a menu lasts.
    bool isBold() const { return font().bold(); }

    // Shows the menu modally at a global point and returns the chosen action (nullptr when
    // dismissed). When set, used in place of QMenu::exec (tests answer the menu with it).
    static inline std::function<QAction *(QMenu *, QPoint)> popupHook;

signals:
    // Raised at most once per press; item is the chosen menu entry or nullptr.
    void Clicked(ToolLabel *label, QAction *item);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void setBold(bool bold);
    // Whether the pixel under a pointer position lies within the label.
    bool isInside(QPointF at) const;

    QPointer<QMenu> mymenu;
    bool pressKept_ = false;  // the press wants its release (label without a menu)
};
