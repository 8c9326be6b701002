#pragma once
// The program's menus, described once: the File, Edit and Image menus with their item names,
// texts ("&" marks the mnemonic) and shortcuts ("Cmd" stands for Ctrl). Every editor window
// builds its own menu bar from this description; each QAction's objectName is the item's name.
//
// Handlers are bound by item name, at two levels:
//  - the window's own handlers, bound on its menu bar with bind();
//  - the application's handlers, bound once with bindApplication() (Open, About, New Editor).
// When an item is chosen, the window's handler for its name runs first; when it returns false
// or the window has none, the application's handler runs. For the Quit item, when no handler
// took the command, the quit hook runs (setQuitHook; QCoreApplication::quit when none is set).

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QMenuBar>
#include <QString>
#include <functional>

class QAction;

class MenuBar1 : public QMenuBar {
    Q_OBJECT
public:
    using Handler = std::function<bool()>;

    struct Item {
        enum Kind { Normal, Separator, About, Quit };
        QString name;
        QString text;
        QString shortcut;  // in "Cmd+Shift+s" form; empty for none
        Kind kind = Normal;
    };
    struct Menu {
        QString name;
        QString text;
        QList<Item> items;
    };

    // The description: the three menus in order.
    static const QList<Menu> &description();
    // "Cmd+Shift+s" -> Ctrl+Shift+S; empty for an empty text.
    static QKeySequence keySequence(const QString &shortcut);

    // A new menu bar built from the description, for one window (parent).
    static MenuBar1 *build(QWidget *parent);
    explicit MenuBar1(QWidget *parent = nullptr);

    // The window's own handler for an item (replaces an earlier one; an empty handler unbinds).
    void bind(const QString &name, Handler handler);
    // The action of an item, or nullptr.
    QAction *action(const QString &name) const;
    // Runs the handlers of an item as choosing it does; true when one of them handled it.
    bool dispatch(const QString &name);

    // The application's handlers, shared by every menu bar.
    static void bindApplication(const QString &name, Handler handler);
    static void clearApplicationHandlers();
    // What the Quit item does when no handler took it.
    static void setQuitHook(std::function<void()> hook);

private:
    QMap<QString, Handler> handlers_;
    QMap<QString, QAction *> actions_;
};
