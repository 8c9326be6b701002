#include "Dialogs.h"

#include <QDesktopServices>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {
Dialogs *g_installed = nullptr;

// Makes the box's text labels wide enough that each line of their texts stands on one line,
// so that a file name in a question is not broken; at most two thirds of the screen wide.
void fitTextWidth(QMessageBox &box)
{
    const QScreen *screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int cap = screen ? screen->availableGeometry().width() * 2 / 3 : 800;
    for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        auto *label = box.findChild<QLabel *>(QLatin1String(name));
        if (!label || label->text().isEmpty())
            continue;
        const QFontMetrics fm(label->font());
        int widest = 0;
        for (const QString &line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        // A few pixels over the text's advance: the label's margins and rounding.
        label->setMinimumWidth(std::min(cap, widest + 2 * label->margin() + 4));
    }
}

// Return and Escape answer the box, whichever of its windows the window system gave the keys
// to. Once the box shows it is made the active window; but the window system may still
// hand the keys to a window the box blocks (its editor, a sheet over it), and Qt drops keys
// for a blocked window before any widget sees them. An application shortcut of the box is
// looked at before that: Return presses the default button (the one that has become default
// by taking the focus, if any), Escape the escape button, when the keys come from the box or
// from a window it blocks; another window's keys are handed on to the widget that has the focus
// there (another editor's keys stay that editor's).
void takeKeyboard(QMessageBox &box)
{
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    const auto forBox = [&box] {
        QWidget *active = QApplication::activeWindow();
        QWidget *anchor = box.parentWidget() ? box.parentWidget()->window() : nullptr;
        return !anchor || !active || active == &box || active == anchor || anchor->isAncestorOf(active);
    };
    const auto handOn = [&box](int key) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return;
        // The box's own shortcuts are off meanwhile: a key sent by the program is matched
        // against application shortcuts again.
        const QList<QShortcut *> own = box.findChildren<QShortcut *>(Qt::FindDirectChildrenOnly);
        for (QShortcut *s : own)
            s->setEnabled(false);
        const QPointer<QWidget> target = focus;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        if (target) {
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &release);
        }
        for (QShortcut *s : own)
            s->setEnabled(true);
    };
    const auto press = [forBox, handOn](QAbstractButton *b, int key) {
        if (!forBox())
            handOn(key);
        else if (b && b->isVisible() && b->isEnabled())
            b->click();
    };
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *s = new QShortcut(QKeySequence(key), &box);
        s->setContext(Qt::ApplicationShortcut);
        QObject::connect(s, &QShortcut::activated, &box, [&box, press, key] {
            const QList<QPushButton *> buttons = box.findChildren<QPushButton *>();
            const auto it = std::find_if(buttons.begin(), buttons.end(), [](QPushButton *b) { return b->isDefault(); });
            press(it != buttons.end() ? *it : box.defaultButton(), key);
        });
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), &box);
    escape->setContext(Qt::ApplicationShortcut);
    QObject::connect(escape, &QShortcut::activated, &box, [&box, press] { press(box.escapeButton(), Qt::Key_Escape); });
}

}  // namespace

Dialogs &Dialogs::instance()
{
    static QtDialogs real;
    return g_installed ? *g_installed : real;
}

void Dialogs::install(Dialogs *d)
{
    g_installed = d;
}

QString QtDialogs::openFile(QWidget *parent, const QString &title)
{
    return QFileDialog::getOpenFileName(parent, title);
}

QString QtDialogs::selectFolder(QWidget *parent, const QString &title, const QString &startFolder,
                                const QString &acceptText)
{
    QFileDialog dialog(parent, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!acceptText.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, acceptText);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

QString QtDialogs::saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                            const QString &filter)
{
    // Overwriting is asked by the dialog itself.
    return QFileDialog::getSaveFileName(parent, title, suggestedName, filter);
}

int QtDialogs::question(QWidget *parent, const QString &message, const QString &explanation,
                        const QString &actionButton, const QString &cancelButton,
                        const QString &alternateButton, int defaultButton)
{
    return ask(QMessageBox::Question, parent, message, explanation, actionButton, cancelButton, alternateButton,
               defaultButton);
}

int QtDialogs::cautionQuestion(QWidget *parent, const QString &message, const QString &explanation,
                               const QString &actionButton, const QString &cancelButton,
                               const QString &alternateButton, int defaultButton)
{
    return ask(QMessageBox::Warning, parent, message, explanation, actionButton, cancelButton, alternateButton,
               defaultButton);
}

int QtDialogs::ask(int icon, QWidget *parent, const QString &message, const QString &explanation,
                   const QString &actionButton, const QString &cancelButton, const QString &alternateButton,
                   int defaultButton)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Icon(icon));
    box.setText(message);
    box.setInformativeText(explanation);
    fitTextWidth(box);
    if (parent)
        box.setWindowModality(Qt::WindowModal);

    QPushButton *buttons[3] = {nullptr, nullptr, nullptr};
    if (!actionButton.isEmpty())
        buttons[0] = box.addButton(actionButton, QMessageBox::AcceptRole);
    if (!cancelButton.isEmpty())
        buttons[1] = box.addButton(cancelButton, QMessageBox::RejectRole);
    if (!alternateButton.isEmpty())
        buttons[2] = box.addButton(alternateButton, QMessageBox::DestructiveRole);
    if (!buttons[0] && !buttons[1] && !buttons[2])
        buttons[0] = box.addButton(QMessageBox::Ok);
    if (defaultButton >= 0 && defaultButton < 3 && buttons[defaultButton])
        box.setDefaultButton(buttons[defaultButton]);
    // Escape answers as the cancel button; a question without one takes Escape as its default
    // answer, the one Return gives.
    if (buttons[1])
        box.setEscapeButton(buttons[1]);
    else if (defaultButton >= 0 && defaultButton < 3 && buttons[defaultButton])
        box.setEscapeButton(buttons[defaultButton]);

    takeKeyboard(box);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    for (int i = 0; i < 3; ++i)
        if (buttons[i] && clicked == buttons[i])
            return i;
    return buttons[1] ? 1 : defaultButton;
}

void QtDialogs::message(QWidget *parent, const QString &text)
{
    QMessageBox box(parent);
    box.setText(text);
    box.setEscapeButton(box.addButton(QMessageBox::Ok));
    if (parent)
        box.setWindowModality(Qt::WindowModal);
    takeKeyboard(box);
    box.exec();
}

void QtDialogs::showUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}
