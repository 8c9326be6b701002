/*
 * Implements the application object and the window bookkeeping that editor windows feed into it.
 * The settings are read from the preference store by Event_Open, which also keeps a snapshot of
 * them in loaded_, and written back by Event_Close, which compares against that snapshot so that
 * it saves only what differs. Editor windows report their construction, activation, show, accepted
 * close and destruction, and App keeps them in order_, a front-first list of guarded pointers.
 * getfront reads that list to decide which window receives handed-over or opened documents. One
 * App at a time is reachable through g_app, from its construction until its destruction.
 */
#include "App.h"

#include "Logging.h"

#include "Dialogs.h"
#include "HeldPicture.h"
#include "Preferences.h"
#include "Util.h"
#include "Watermark.h"

#include <QEvent>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- EditorBase ------------------------------------------------------------------------------

EditorBase::EditorBase(QWidget *parent) : QMainWindow(parent)
{
    // A window registered here is ignored by editorOpened when its later Show event arrives, so it
    // keeps its place in the order.
    if (App::exists())
        App::instance().editorOpened(this);
}

EditorBase::~EditorBase()
{
    if (App::exists())
        App::instance().editorClosed(this);
}

void EditorBase::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // ActivationChange arrives both when a window gains focus and when it loses it; only gaining
    // focus moves it to the front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && App::exists())
        App::instance().editorActivated(this);
}

bool EditorBase::event(QEvent *event)
{
    // The base handler runs first, so that isAccepted tells whether the window's close handler let
    // the close go ahead.
    const bool result = QMainWindow::event(event);
    if (App::exists()) {
        if (event->type() == QEvent::Close && event->isAccepted())
            App::instance().editorClosed(this);
        else if (event->type() == QEvent::Show)
            App::instance().editorOpened(this);  // a window shown again after a close
    }
    return result;
}

// ---- App -------------------------------------------------------------------------------------

namespace {
App *g_app = nullptr;
}

App::App()
{
    // The App constructed last is the one that instance() returns.
    g_app = this;
}

App::~App()
{
    // The pointer is cleared only while it is still this object, so destroying an older App does
    // not clear a newer one.
    if (g_app == this)
        g_app = nullptr;
}

App &App::instance()
{
    Q_ASSERT(g_app);
    return *g_app;
}

bool App::exists()
{
    return g_app != nullptr;
}

App::Settings App::current() const
{
    Settings s;
    s.mode = mode;
    s.scale = scale();
    s.quality = quality;
    s.preserveDate = preserveDate;
    s.warnoverwrite = warnoverwrite;
    s.watermark = watermark;
    s.watermarkimage = watermarkimage;
    s.watermarkvalign = watermarkvalign;
    s.watermarkhalign = watermarkhalign;
    return s;
}

void App::Event_Open()
{
    using namespace Preferences;
    initprefs(QStringLiteral("Kestrova"));

    mode = ScaleMode(Int(Val(prefgetstringvalue(QStringLiteral("scalemode")))));
    setScale(Int(Val(prefgetstringvalue(QStringLiteral("scale")))));
    quality = Int(Val(prefgetstringvalue(QStringLiteral("quality"))));
    preserveDate = prefgetbooleanvalue(QStringLiteral("preservedate"), true);
    warnoverwrite = prefgetbooleanvalue(QStringLiteral("warnoverwrite"), true);
    watermark = prefgetbooleanvalue(QStringLiteral("watermark"), false);
    watermarkimage = heldPicture(prefgetpicturevalue(QStringLiteral("watermarkimage")));
    watermarkvalign = Int(Val(prefgetstringvalue(QStringLiteral("watermarkvalign"))));
    watermarkhalign = Int(Val(prefgetstringvalue(QStringLiteral("watermarkhalign"))));

    // Only exactly 0 (which a missing key gives) is replaced; a negative value stays.
    if (scale() == 0)
        setScale(100);
    if (quality == 0)
        quality = 85;

    // The snapshot is taken after the defaults are filled in, so a default of 100 or 85 counts as
    // loaded and Event_Close writes it only when it has changed since.
    loaded_ = current();
    hasLoaded_ = true;
}

bool App::Event_Close()
{
    using namespace Preferences;
    if (appname().isEmpty())
        initprefs(QStringLiteral("Kestrova"));

    // Only what changed since Event_Open read the store (everything when it never did), in
    // one locked read-change-write: another running program's settings, saved meanwhile,
    // stay unless this one changed the same setting. A store that could not be read at start
    // thus keeps its bytes until the user changes a setting (and is then set aside).
    const Settings now = current();
    // Without a snapshot (hasLoaded_ false), every setting counts as changed and all of them are
    // written.
    auto changed = [this](const auto &value, const auto &loaded) { return !hasLoaded_ || value != loaded; };

    Changes changes;
    if (changed(now.mode, loaded_.mode))
        changes.addString(QStringLiteral("scalemode"), Str(int(now.mode)));
    if (changed(now.scale, loaded_.scale))
        changes.addString(QStringLiteral("scale"), Str(now.scale));
    if (changed(now.quality, loaded_.quality))
        changes.addString(QStringLiteral("quality"), Str(now.quality));
    if (changed(now.preserveDate, loaded_.preserveDate))
        changes.addBoolean(QStringLiteral("preservedate"), now.preserveDate);
    if (changed(now.warnoverwrite, loaded_.warnoverwrite))
        changes.addBoolean(QStringLiteral("warnoverwrite"), now.warnoverwrite);
    if (changed(now.watermark, loaded_.watermark))
        changes.addBoolean(QStringLiteral("watermark"), now.watermark);
    // No picture writes nothing: the stored one stays.
    if (!now.watermarkimage.isNull() && changed(now.watermarkimage, loaded_.watermarkimage))
        changes.addPicture(QStringLiteral("watermarkimage"), now.watermarkimage);
    if (changed(now.watermarkhalign, loaded_.watermarkhalign))
        changes.addString(QStringLiteral("watermarkhalign"), Str(now.watermarkhalign));
    if (changed(now.watermarkvalign, loaded_.watermarkvalign))
        changes.addString(QStringLiteral("watermarkvalign"), Str(now.watermarkvalign));

    // On failure loaded_ keeps the old snapshot, so the next close tries the same changes again.
    if (!changes.commit())
        return false;
    // Saved: a later close writes only what changes after this one.
    loaded_ = now;
    hasLoaded_ = true;
    return true;
}

void App::Event_OpenDocument(const QString &path)
{
    EditorBase *ed = getfront();
    // With no open window, a new one is made through the hook; with neither a window nor a hook,
    // the path is dropped.
    if (!ed && newEditor)
        ed = newEditor();
    if (!ed)
        return;
    ed->AddTofiles(path);
    ed->runLoader();
}

void App::openHandedDocuments(const QStringList &paths)
{
    bool opened = false;
    for (const QString &path : paths) {
        const QFileInfo fi(path);
        if (fi.isAbsolute() && fi.exists()) {
            Event_OpenDocument(fi.absoluteFilePath());
            opened = true;
        } else {
            qCDebug(lcCore).noquote() << "skipped the handed-over" << path << (fi.isAbsolute() ? ": it does not exist" : ": not an absolute path");
        }
    }
    // The front window is the one that took the files: either it was already in front, or it was
    // new and was prepended by editorOpened.
    EditorBase *ed = getfront();
    if (!opened || !ed)
        return;
    if (ed->isMinimized())
        ed->showNormal();
    else
        ed->show();
    ed->raise();
    ed->activateWindow();
}

bool App::_FileOpen_Action()
{
    const QString path = Dialogs::instance().openFile(nullptr, QString());
    if (!path.isEmpty() && newEditor) {
        if (EditorBase *e = newEditor())
            e->handleFile(path);
    }
    return true;
}

bool App::_FileAbout_Action()
{
    if (showAbout)
        showAbout();
    return false;
}

bool App::_FileNewEditor_Action()
{
    if (newEditor)
        newEditor();
    return false;
}

EditorBase *App::getfront() const
{
    // Windows already destroyed leave null entries in order_; these are skipped here and pruned on
    // the next activation or close.
    for (const QPointer<EditorBase> &e : order_)
        if (e)
            return e.data();
    return nullptr;
}

QList<EditorBase *> App::editors() const
{
    QList<EditorBase *> out;
    for (const QPointer<EditorBase> &e : order_)
        if (e)
            out << e.data();
    return out;
}

void App::editorOpened(EditorBase *e)
{
    if (!e)
        return;
    for (const QPointer<EditorBase> &p : order_)
        if (p == e)
            return;  // already known: its place stays
    // Example: with order [A, B], a new window C gives [C, A, B]; activating B then gives [B, C,
    // A].
    order_.prepend(e);  // a new window opens in front
}

void App::editorActivated(EditorBase *e)
{
    if (!e)
        return;
    // The same pass also drops null entries left by destroyed windows.
    order_.removeIf([e](const QPointer<EditorBase> &p) { return p.isNull() || p == e; });
    order_.prepend(e);
}

void App::editorClosed(EditorBase *e)
{
    order_.removeIf([e](const QPointer<EditorBase> &p) { return p.isNull() || p == e; });
}

void App::watermarkit(QImage &pic) const
{
    // Only the picture is checked here, not the watermark switch, so deciding whether to stamp at
    // all is the caller's job.
    if (watermarkimage.isNull())
        return;
    pic = watermarkBlend(std::move(pic), watermarkimage, horizontalAlignment(watermarkhalign),
                         verticalAlignment(watermarkvalign));
}

WatermarkSettings App::watermarkSettings() const
{
    WatermarkSettings wm;
    // The switch and the picture are copied separately, so the rendering work can tell whether
    // stamping is turned off or there is simply no picture.
    wm.enabled = watermark;
    wm.image = watermarkimage;
    wm.halign = horizontalAlignment(watermarkhalign);
    wm.valign = verticalAlignment(watermarkvalign);
    return wm;
}
