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
