#pragma once
// The set-up that the editor tests share: the application started on a store of its own
// (without the program's application menu handlers), and the test's editor window, which goes
// after each test together with the work it left on the pool. A test class derives from it
// instead of QObject and calls these from its initTestCase, cleanupTestCase and cleanup.

#include "TestSupport.h"

#include "core/App.h"
#include "core/MenuBar1.h"
#include "editor/Editor.h"

#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

class EditorFixture : public QObject {
protected:
    QTemporaryDir storeDir_;
    std::unique_ptr<App> app_;
    QPointer<Editor> editor_;

    void startApp()
    {
        app_ = testsupport::startApp(storeDir_.path());
        MenuBar1::clearApplicationHandlers();
    }
    void stopApp() { testsupport::stopApp(app_); }
    void closeEditor()
    {
        delete editor_.data();
        testsupport::waitForPools();
    }
};

namespace testsupport {
// Runs the event loop until e is idle: nothing decoded or rendered for its preview on its way and
// no command waiting. False when that did not come within timeoutMs.
inline bool settle(Editor *e, int timeoutMs = 120000)
{
    return QTest::qWaitFor([e] { return !e || e->idle(); }, timeoutMs);
}

// Writes n photos of 1600 by 1200 (p0.jpg, p1.jpg, ...) into folder, the one at metadataAt
// carrying 1.3 MiB of metadata before its frame header, and loads them into e. False when the
// load did not end.
inline bool loadPhotos(Editor *e, const QString &folder, int n, int metadataAt = -1)
{
    const QByteArray photo = jpegWithOrientation(photoLike(1600, 1200), 0);
    for (int i = 0; i < n; ++i)
        writeFile(folder + QStringLiteral("/p%1.jpg").arg(i), i == metadataAt ? withLeadingMetadata(photo, 1300 * 1024) : photo);
    QSignalSpy loaded(e, &Editor::loadFinished);
    e->AddTofiles(folder);
    e->runLoader();
    return loaded.count() > 0 || loaded.wait(60000);
}

// Four such photos loaded into e, then the selection moved from the first entry two steps
// down, so that e holds pictures (the selected one, its neighbours, the entry just left).
inline bool loadPhotosAndMove(Editor *e, const QString &folder, int metadataAt = -1)
{
    if (!loadPhotos(e, folder, 4, metadataAt))
        return false;
    for (int k = 0; k < std::min<int>(3, int(e->images.size())); ++k) {
        e->selectEntry(k);
        if (!settle(e))
            return false;
        QTest::qWait(20);  // the neighbours are decoded ahead meanwhile
    }
    return true;
}
}  // namespace testsupport
