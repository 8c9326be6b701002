#pragma once
// The application object: the program-wide settings, their loading and saving, documents
// handed over at launch and the application's three menu handlers. The watermark blend is in
// core/Watermark.h.

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <functional>

#include "core/ScaleMode.h"
#include "core/Watermark.h"

// What App needs of an editor window. The editor layer derives Editor from it; App never
// includes the editor layer.
class EditorBase : public QMainWindow {
    Q_OBJECT
public:
    explicit EditorBase(QWidget *parent = nullptr);
    ~EditorBase() override;
    // Queue a file or folder for loading.
    virtual void AddTofiles(const QString &path) = 0;
    // Load one file at once and show it.
    virtual void handleFile(const QString &path) = 0;
    // Start the loader (does nothing when it runs already; files queued meanwhile join the run).
    virtual void runLoader() = 0;

protected:
    // Keeps App's front-to-back order of editor windows: activation brings a window to the
    // front, an accepted close or the destructor takes it out, showing it again puts it back.
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
};

class App : public QObject {
    Q_OBJECT
public:
    App();
    ~App() override;

    // The single application object; valid from its construction until its destruction.
    static App &instance();
    static bool exists();

    // Settings fields (public, as every layer reads and writes them directly).
    ScaleMode mode = ScaleMode::Percent;  // how scale is read; stored as its number
    int quality = 0;            // JPEG quality
    bool preserveDate = false;  // give written files the creation date of their source
    bool warnoverwrite = false; // ask before Export All or batch overwrite a file
    bool watermark = false;     // stamp the watermark on rendered and written pictures
    QImage watermarkimage;      // null: no watermark picture; counts in PictureMemory while held (HeldPicture)
    int watermarkvalign = 0;    // 0 top, 1 middle, 2 bottom
    int watermarkhalign = 0;    // 0 left, 1 centre, 2 right

    int scale() const { return mscale; }
    void setScale(int v) { mscale = v; }

    // Application events.
    void Event_Open();                          // opens the store and loads the settings
    // Writes back the settings that differ from what Event_Open loaded (all of them when it
    // did not run), in one locked read-change-write of the store, so that settings another
    // running copy saved meanwhile are kept. False when they could not be saved (the store is
    // locked by a program that does not let go, or cannot be written); the core log says why.
    bool Event_Close();
    void Event_OpenDocument(const QString &path);
    // Documents that a later start of the program handed over (see SingleInstance): each
    // existing absolute path as Event_OpenDocument, then the window that took them comes to
    // the front.
    void openHandedDocuments(const QStringList &paths);

    // Menu handlers bound by item name; the result tells whether the command was handled.
    bool _FileOpen_Action();
    bool _FileAbout_Action();
    bool _FileNewEditor_Action();

    // The frontmost open editor window, or nullptr.
    EditorBase *getfront() const;
    // Every open editor window, front to back.
    QList<EditorBase *> editors() const;

    // Stamps watermarkimage onto pic (replaced by a new 32-bit copy); nothing when there is
    // no watermark picture.
    void watermarkit(QImage &pic) const;
    // The watermark switches as they are now, as a value for the rendering work.
    WatermarkSettings watermarkSettings() const;

    // Hooks set by the program at start-up (the core layer cannot name the windows).
    std::function<EditorBase *()> newEditor;   // creates and shows a new editor window
    std::function<void()> showAbout;           // finds or creates the about window, shows it

    // Used by EditorBase to keep the window order.
    void editorOpened(EditorBase *e);
    void editorActivated(EditorBase *e);
    void editorClosed(EditorBase *e);

private:
    struct Settings {
        ScaleMode mode = ScaleMode::Percent;
        int scale = 0, quality = 0;
        bool preserveDate = false, warnoverwrite = false, watermark = false;
        QImage watermarkimage;
        int watermarkvalign = 0, watermarkhalign = 0;
    };
    Settings current() const;

    int mscale = 0;
    QList<QPointer<EditorBase>> order_;  // front first
    Settings loaded_;                    // the settings as Event_Open loaded them
    bool hasLoaded_ = false;
};
