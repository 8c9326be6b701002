/*
 * Builds each window's QMenuBar from one static description and routes every chosen item, by its
 * name, through dispatch. Per-bar handlers live in handlers_, while the application handlers and
 * the quit hook live in function-local statics shared by all bars, so bindApplication works before
 * or after bars are built. Actions are also kept by name for lookup with action().
 */
#include "MenuBar1.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QStringList>

namespace {

// Created on first use and shared by every bar; an entry stays until it is unbound or cleared.
QMap<QString, MenuBar1::Handler> &applicationHandlers()
{
    static QMap<QString, MenuBar1::Handler> handlers;
    return handlers;
}

std::function<void()> &quitHook()
{
    static std::function<void()> hook;
    return hook;
}

}  // namespace

const QList<MenuBar1::Menu> &MenuBar1::description()
{
    using I = Item;
    // Built once, on the first call; the reference handed out stays valid for the program's run.
    static const QList<Menu> menus = {
        {QStringLiteral("FileMenu"), QStringLiteral("&File"),
         {
             {QStringLiteral("FileNewEditor"), QStringLiteral("New Editor"), QStringLiteral("Cmd+N"), I::Normal},
             {QStringLiteral("FileOpen"), QStringLiteral("Open"), QStringLiteral("Cmd+O"), I::Normal},
             {QStringLiteral("FileLoadFolder"), QStringLiteral("Load Folder"), QStringLiteral("Cmd+f"), I::Normal},
             {QStringLiteral("FileSave"), QStringLiteral("Save"), QStringLiteral("Cmd+S"), I::Normal},
             {QStringLiteral("FileSaveAll"), QStringLiteral("Save All"), QStringLiteral("Cmd+Shift+s"), I::Normal},
             {QStringLiteral("FileClose"), QStringLiteral("Close"), QStringLiteral("Cmd+W"), I::Normal},
             {QStringLiteral("FileUntitled"), QStringLiteral("-"), QString(), I::Separator},
             {QStringLiteral("FileAbout"), QStringLiteral("About Kestrova"), QString(), I::About},
             {QStringLiteral("FileQuit"), QStringLiteral("&Quit"), QStringLiteral("Cmd+Q"), I::Quit},
         }},
        {QStringLiteral("EditMenu"), QStringLiteral("&Edit"),
         {
             {QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QStringLiteral("Cmd+Z"), I::Normal},
             {QStringLiteral("UntitledMenu1"), QStringLiteral("-"), QString(), I::Separator},
             {QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QStringLiteral("Cmd+X"), I::Normal},
             {QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QStringLiteral("Cmd+C"), I::Normal},
             {QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QStringLiteral("Cmd+V"), I::Normal},
             {QStringLiteral("EditClear"), QStringLiteral("&Delete"), QString(), I::Normal},
             {QStringLiteral("UntitledMenu0"), QStringLiteral("-"), QString(), I::Separator},
             {QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"), QStringLiteral("Cmd+A"), I::Normal},
         }},
        {QStringLiteral("ImageMenu"), QStringLiteral("Image"),
         {
             {QStringLiteral("ImageMirrorHorizontal"), QStringLiteral("Mirror Horizontal"), QString(), I::Normal},
             {QStringLiteral("ImageMirrorVertical"), QStringLiteral("Mirror Vertical"), QString(), I::Normal},
             {QStringLiteral("ImageInvert"), QStringLiteral("Invert"), QString(), I::Normal},
             {QStringLiteral("ImageBlackandWhite"), QStringLiteral("Black and White"), QString(), I::Normal},
         }},
    };
    return menus;
}

QKeySequence MenuBar1::keySequence(const QString &shortcut)
{
    if (shortcut.isEmpty())
        return QKeySequence();
    // "Cmd+Shift+s" splits into Cmd, Shift and s; the last part is upper-cased and Cmd becomes
    // Ctrl, giving "Ctrl+Shift+S".
    const QStringList parts = shortcut.split(QLatin1Char('+'));
    QStringList out;
    for (int i = 0; i < parts.size(); ++i) {
        const QString part = parts[i];
        if (i + 1 == parts.size())
            out << part.toUpper();  // the key itself: "s" and "S" are the same key
        else if (part.compare(QLatin1String("Cmd"), Qt::CaseInsensitive) == 0)
            out << QStringLiteral("Ctrl");
        else if (part.compare(QLatin1String("Option"), Qt::CaseInsensitive) == 0)
            out << QStringLiteral("Alt");
        else
            out << part;  // "Shift"
    }
    // PortableText reads the English modifier names whatever the locale, so the text built above
    // parses the same everywhere.
    return QKeySequence(out.join(QLatin1Char('+')), QKeySequence::PortableText);
}

MenuBar1 *MenuBar1::build(QWidget *parent)
{
    return new MenuBar1(parent);
}

MenuBar1::MenuBar1(QWidget *parent) : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MenuBar1"));
    for (const Menu &m : description()) {
        QMenu *menu = addMenu(m.text);
        menu->setObjectName(m.name);
        for (const Item &it : m.items) {
            QAction *a = nullptr;
            // Separators get no shortcut or handler, yet are stored in actions_ under their names
            // like the other items.
            if (it.kind == Item::Separator) {
                a = menu->addSeparator();
            } else {
                a = menu->addAction(it.text);
                a->setShortcut(keySequence(it.shortcut));
                // These roles let Qt move About and Quit into the application menu on macOS;
                // NoRole keeps every other item where it is, whatever its text.
                if (it.kind == Item::About)
                    a->setMenuRole(QAction::AboutRole);
                else if (it.kind == Item::Quit)
                    a->setMenuRole(QAction::QuitRole);
                else
                    a->setMenuRole(QAction::NoRole);
                const QString name = it.name;
                // The name is captured by value; the connection is tied to this bar and goes when
                // the bar does.
                connect(a, &QAction::triggered, this, [this, name] { dispatch(name); });
            }
            a->setObjectName(it.name);
            // Item names are the keys, so a repeated name would leave only its last action
            // reachable.
            actions_.insert(it.name, a);
        }
    }
}

void MenuBar1::bind(const QString &name, Handler handler)
{
    // An empty handler removes the entry, so dispatch falls through to the application level.
    if (handler)
        handlers_.insert(name, std::move(handler));
    else
        handlers_.remove(name);
}

QAction *MenuBar1::action(const QString &name) const
{
    return actions_.value(name, nullptr);
}

bool MenuBar1::dispatch(const QString &name)
{
    // Copies: a handler may close the window (and this bar) or rebind handlers.
    if (const Handler own = handlers_.value(name); own && own())
        return true;
    // Reached when the window has no handler for the name or its handler returned false.
    if (const Handler app = applicationHandlers().value(name); app && app())
        return true;
    // Only Quit has a fallback; any other name that no handler took returns false.
    if (name == QLatin1String("FileQuit")) {
        if (quitHook())
            quitHook()();
        else
            QCoreApplication::quit();
        return true;
    }
    return false;
}

void MenuBar1::bindApplication(const QString &name, Handler handler)
{
    if (handler)
        applicationHandlers().insert(name, std::move(handler));
    else
        applicationHandlers().remove(name);
}

void MenuBar1::clearApplicationHandlers()
{
    // Removes every application handler at once; the quit hook is left as it is.
    applicationHandlers().clear();
}

void MenuBar1::setQuitHook(std::function<void()> hook)
{
    // An empty hook makes QCoreApplication::quit the fallback again.
    quitHook() = std::move(hook);
}
