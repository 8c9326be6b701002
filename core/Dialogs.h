#pragma once
// Every modal question and file dialog of the program goes through this interface, so that
// tests can answer them. The program installs QtDialogs; tests install a scripted one.

#include <QString>
#include <QStringList>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A file to open; empty when cancelled.
    virtual QString openFile(QWidget *parent, const QString &title) = 0;
    // A folder; empty when cancelled. startFolder and acceptText (the choose button's caption)
    // are left to the dialog when empty.
    virtual QString selectFolder(QWidget *parent, const QString &title, const QString &startFolder = QString(),
                                 const QString &acceptText = QString()) = 0;
    // A file to save, proposing suggestedName (a bare file name); empty when cancelled.
    virtual QString saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                             const QString &filter) = 0;
    // A question with up to three buttons (empty texts are left out). Returns the index of the
    // button pressed: 0 action, 1 cancel, 2 alternate; defaultButton is the one Return presses.
    // Escape presses the cancel button, or the default button when there is no cancel button.
    // The window is wide enough for each line of message and explanation to stand unbroken
    // (within two thirds of the screen).
    virtual int question(QWidget *parent, const QString &message, const QString &explanation,
                         const QString &actionButton, const QString &cancelButton,
                         const QString &alternateButton, int defaultButton) = 0;
    // The same question under the caution sign, for one whose answer may destroy something
    // (replacing a file). Unless a dialog set shows it otherwise, it is asked as question().
    virtual int cautionQuestion(QWidget *parent, const QString &message, const QString &explanation,
                                const QString &actionButton, const QString &cancelButton,
                                const QString &alternateButton, int defaultButton)
    {
        return question(parent, message, explanation, actionButton, cancelButton, alternateButton, defaultButton);
    }
    // A message box with an OK button.
    virtual void message(QWidget *parent, const QString &text) = 0;
    // Opens an address in the browser.
    virtual void showUrl(const QString &url) = 0;

    // The interface in use (QtDialogs unless a test installed another).
    static Dialogs &instance();
    // Installs d (not owned); nullptr restores the real dialogs.
    static void install(Dialogs *d);
};

// The real dialogs, over Qt's.
class QtDialogs : public Dialogs {
public:
    QString openFile(QWidget *parent, const QString &title) override;
    QString selectFolder(QWidget *parent, const QString &title, const QString &startFolder = QString(),
                         const QString &acceptText = QString()) override;
    QString saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                     const QString &filter) override;
    int question(QWidget *parent, const QString &message, const QString &explanation,
                 const QString &actionButton, const QString &cancelButton,
                 const QString &alternateButton, int defaultButton) override;
    int cautionQuestion(QWidget *parent, const QString &message, const QString &explanation,
                        const QString &actionButton, const QString &cancelButton,
                        const QString &alternateButton, int defaultButton) override;
    void message(QWidget *parent, const QString &text) override;
    void showUrl(const QString &url) override;

private:
    // A question in a message box with a QMessageBox::Icon.
    static int ask(int icon, QWidget *parent, const QString &message, const QString &explanation,
                   const QString &actionButton, const QString &cancelButton, const QString &alternateButton,
                   int defaultButton);
};
