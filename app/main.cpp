// Kestrova: start-up and shut-down.

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/Logging.h"
#include "core/MenuBar1.h"
#include "core/Util.h"
#include "dialogs/Sheets.h"
#include "core/SingleInstance.h"
#include "editor/Editor.h"
#include "imaging/Imaging.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Kestrova.png")));

    // Files and folders handed over by the launcher (the desktop entry passes them as %F). A
    // program of this user that runs already takes them, and this start ends.
    QStringList documents;
    for (const QString &arg : QApplication::arguments().mid(1)) {
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        const QFileInfo fi(QDir::current(), arg);
        if (fi.exists())
            documents << fi.absoluteFilePath();
        else
            qCDebug(lcCore).noquote() << "skipped" << fi.absoluteFilePath() << ": it does not exist";
    }
    if (!documents.isEmpty() && SingleInstance::offer(documents) == SingleInstance::Offer::Taken)
        return 0;

    imaging::initialize();
    // After the decoders' set-up, whose GraphicsMagick would end the process on SIGXFSZ: a file
    // size limit is a failed write ("Error Creating File."), not the end of the program.
    ignoreFileSizeSignal();
    FileTypes1::_Initialize();

    App app;
    app.newEditor = [] { return static_cast<EditorBase *>(new Editor()); };
    installSheets(app);
    MenuBar1::bindApplication(QStringLiteral("FileOpen"), [&app] { return app._FileOpen_Action(); });
    MenuBar1::bindApplication(QStringLiteral("FileAbout"), [&app] { return app._FileAbout_Action(); });
    MenuBar1::bindApplication(QStringLiteral("FileNewEditor"), [&app] { return app._FileNewEditor_Action(); });
    MenuBar1::setQuitHook([] { QApplication::closeAllWindows(); QApplication::quit(); });

    // The settings are loaded before the first window opens, so that it starts from them.
    app.Event_Open();
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &app, [&app] {
        closeSheetsForQuit();
        app.Event_Close();
    });

    Editor::implicitInstance();
    for (const QString &path : documents)
        app.Event_OpenDocument(path);

    // Later starts hand their documents over to this program.
    InstanceServer instanceServer;
    QObject::connect(&instanceServer, &InstanceServer::pathsReceived, &app,
                     [&app](const QStringList &paths) { app.openHandedDocuments(paths); });
    instanceServer.listen();

    const int rc = qapp.exec();
    MenuBar1::clearApplicationHandlers();
    return rc;
}
