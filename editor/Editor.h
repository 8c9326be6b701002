#pragma once
// The editor window: the image list, the preview of the selected picture as it will be
// written, the tool labels, the loaders, export and the image commands.

#include "core/App.h"
#include "core/pictureItem.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/PictureMemory.h"
#include "core/Loading.h"
#include "core/Render.h"
#include "editor/NameEdit.h"
#include "editor/NameTimer.h"

class Canvas;
class QScrollBar;
class QToolButton;
class QMenu;
class QMimeData;
class MenuBar1;
class ToolLabel;
class mytext;

class Editor : public EditorBase {
    Q_OBJECT
public:
    Editor();
    ~Editor() override;

    // The editor the program opens at start-up ("the implicit instance"): the first open
    // editor window, or a new one when none is open.
    static Editor *implicitInstance();

    // ---- fields ----
    QRect sel;  // crop selection in pixels of the original; width and height may be negative while dragged
    ScaleMode mode = ScaleMode::Percent;  // how scale is read
    int selected = 0;           // index of the current entry; -1 none
    int quality = 0;
    QImage preview;             // the buffer Canvas1 paints (ARGB32: transparent = window shows)
    bool suspendUpdate = false;
    std::vector<std::shared_ptr<pictureItem>> images;
    QStringList loadingfile;    // the load queue
    QImage pp;                  // the image list buffer
    int Xoff = 0, yoff = 0;

    int scale() const { return mscale; }
    void setScale(int v) { mscale = v; }

    // ---- controls (children of the content area, in the window's coordinates) ----
    Canvas *Canvas1 = nullptr;
    QScrollBar *ScrollBar1 = nullptr;
    Canvas *imagelistCanvas = nullptr;
    NameEdit *NameEdit1 = nullptr;    // the rename field, a child of imagelistCanvas
    NameTimer *NameTimer1 = nullptr;
    QToolButton *BevelButton2 = nullptr;  // "Remove"
    QToolButton *BevelButton1 = nullptr;  // "Clear All"
    mytext *sizeinfo = nullptr;
    mytext *dimensioninfo = nullptr;
    QScrollBar *vscroll = nullptr;
    QScrollBar *hscroll = nullptr;
    ToolLabel *ToolExport = nullptr;
    ToolLabel *ToolExportAll = nullptr;
    ToolLabel *ToolRotate = nullptr;
    ToolLabel *ToolCrop = nullptr;
    ToolLabel *ToolSize = nullptr;
    ToolLabel *ToolSettings = nullptr;
    ToolLabel *ToolBatch = nullptr;
    MenuBar1 *menuBar1 = nullptr;

    // The content area; its size is "the window's width and height" of the layout rules.
    QWidget *content() const { return content_; }
    int windowWidth() const;
    int windowHeight() const;

    // ---- EditorBase ----
    void AddTofiles(const QString &path) override;
    void handleFile(const QString &path) override;
    void runLoader() override;  // starts Thread1

    // ---- the pictures (read here; changed only through the calls below) ----
    // The selected entry's full picture.
    const QImage &originalPicture() const { return original; }
    // The original at the output size, watermarked: what export writes and Copy copies.
    const QImage &scaledPicture() const { return scaled; }
    // The scaled picture after one JPEG round trip: what the preview shows.
    const QImage &compressedPicture() const { return compressed; }
    // The one undo picture and the index of the entry it belongs to.
    const QImage &undoPicture() const { return uncrop; }
    int undoEntry() const { return undoselcted; }

    // ---- preview pipeline ----
    double getscale() const;
    // The application's watermark settings (none without the application object).
    static WatermarkSettings currentWatermark();
    // Where a rendering starts: from the scale (the original, the scale rule or the watermark
    // changed), or from the quality alone (the scaled picture stays).
    enum class RenderStage { Scale, Quality };
    // What the preview's scroll bars do: keep their values as far as the new picture allows,
    // or go back to the top left.
    enum class ScrollPositions { Keep, Reset };
    // Renders the preview again from the stage and shows it. Does nothing but lay out the
    // preview while suspendUpdate is set.
    void rerender(RenderStage from, ScrollPositions scroll = ScrollPositions::Keep);
    // Makes pic the working picture and renders it from the scale.
    void showPicture(const QImage &pic);
    // No working picture, no rendering: the preview goes back to what an empty window shows.
    void clearPictures();
    // True while the selected entry's picture or the rendering asked for last is on its way.
    bool renderingPending() const;
    // Nothing decoded or rendered for the preview on its way, no command waiting for it, no
    // export of one entry still to write and no Copy still being made: what tests and the bench
    // wait for, running the event loop.
    bool idle() const;
    // How many renderings the preview has shown so far.
    int renderCount() const { return renderCount_; }
    void UpdatePreview();

    // ---- image list ----
    void UpdateImageList();
    void removeSelected();
    void applyListScrollRange();
    // Scrolls the list just enough that the selected row is whole in view (its top when the
    // list is shorter than a row); nothing when it already is, or nothing is selected.
    void scrollToSelected();
    void selectEntry(int k);  // the selection steps
    // Entry k's full picture: what its image() gives, taken from the pictures kept beside the
    // selection when one is decoded and the file is unchanged since. Null for an index outside
    // the list. Never waits for a decode on its way (see giveCommand).
    QImage entryPicture(int k);

    // ---- renaming in place ----
    // The top of the rename field in the window's coordinates for the selected entry: the
    // selected entry's name line, from 16 pixels above the name's baseline. Needs a selected entry.
    int nameEditTop() const;
    // Moves the rename field to nameEditTop (its left edge and width stay); nothing without a
    // selected entry.
    void placeNameEdit();
    // Ends an open rename as a press on the list does: the text goes to the entry being
    // renamed (the field's own entry), then the field hides. Nothing when no field is open.
    void endRename();

    // ---- crop selection ----
    QImage RenderSelection() const;

    // ---- loading ----
    void add(const QImage &pic, const QString &name, const QDateTime &date, const QString &file);
    void loadFolderitem(const QString &path);
    bool loaderRunning() const { return loaderRunning_; }
    bool dropWalkerRunning() const { return !dropQueue_.empty(); }

    // ---- export ----
    void SaveImage();
    // Export All: asks for the folder, then runs as a step machine (one entry per event-loop
    // turn) and emits exportFinished() at its end. Does nothing while one runs.
    void saveall();
    bool exporting() const { return bool(exportRun_); }
    bool verifyOverwrite(const QString &name);

    // ---- event handlers ----
    bool Canvas1_MouseDown(int x, int y);
    void Canvas1_MouseDrag(int x, int y);
    void Canvas1_MouseUp(int x, int y);
    void Canvas1_Paint(QPainter &g);
    bool Canvas1_MouseWheel(int x, int y, int deltaX, int deltaY);
    void ScrollBar1_ValueChanged();
    bool imagelistCanvas_MouseDown(int x, int y);
    bool imagelistCanvas_MouseWheel(int x, int y, int deltaX, int deltaY);
    void imagelistCanvas_Paint(QPainter &g);
    void imagelistCanvas_MouseUp(int x, int y);
    bool NameEdit1_KeyDown(int code);  // codes as keyCode() in editor/KeyCode.h
    void NameTimer1_Action();
    void BevelButton2_Action();
    void BevelButton1_Action();
    void vscroll_ValueChanged();
    void hscroll_ValueChanged();
    void ToolExport_Clicked(QAction *item);
    void ToolExportAll_Clicked(QAction *item);
    void ToolRotate_Clicked(QAction *item);
    void ToolCrop_Clicked(QAction *item);
    void ToolSize_Clicked(QAction *item);
    void ToolSettings_Clicked(QAction *item);
    void ToolBatch_Clicked(QAction *item);
    bool Event_KeyDown(int code);  // a KeyCode: Up, Down and Delete act
    bool Event_MouseDown(int x, int y);  // a press on the window's background, window coordinates
    void Event_Resizing();

    // Menu handlers; the result tells the dispatch whether the command was handled.
    bool _FileSave_Action();
    bool _FileClose_Action();
    bool _EditUndo_Action();
    bool _EditPaste_Action();
    bool _EditCopy_Action();
    bool _FileOpen_Action();
    bool _FileSaveAll_Action();
    bool _ImageMirrorHorizontal_Action();
    bool _ImageMirrorVertical_Action();
    bool _ImageInvert_Action();
    bool _ImageBlackandWhite_Action();
    bool _FileLoadFolder_Action();

    // A drop: local files and folders first, then picture data (handled by the drop walker).
    struct DropItem {
        QString path;   // a file or folder, or empty
        QImage picture; // picture data, or null
    };
    void Event_DropObject(const std::vector<DropItem> &items);
    // The items of a drag: each local file, and the picture data (see dropEvent).
    static std::vector<DropItem> dropItems(const QMimeData *data);

    // Hooks for the work sheets (set by the dialogs layer; the editor cannot name them).
    static inline std::function<void(Editor *)> openSizeSheet;
    static inline std::function<void(Editor *)> openSettingsSheet;
    static inline std::function<void(Editor *)> openBatchSheet;

signals:
    // Emitted after a load's closing step (tests and the bench wait on it).
    void loadFinished();
    // Emitted after each queued file the loader has handled, with the count handled so far.
    void fileHandled(int handled);
    // Emitted when a new rendering is shown in the preview.
    void previewRendered();
    // Emitted when an Export All has ended (done, stopped or cancelled), after the selected
    // entry is shown again.
    void exportFinished();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    // The pictures of the preview pipeline and the undo slot.
    QImage original;            // the selected entry's full picture
    QImage scaled;              // original at the output size, watermarked: what is written
    QImage compressed;          // scaled after one JPEG round trip: what the preview shows
    QImage uncrop;              // the one undo picture (every command's, not only a crop's)
    int undoselcted = 0;        // index of the entry uncrop belongs to

    // The undo rule: the picture an entry gave up, kept with the entry's index; it follows its
    // entry when an entry before it is removed, and goes when its entry goes.
    void keepUndo(const QImage &before, int entry);
    void entryRemoved(int index);
    void dropUndo() { uncrop = QImage(); }

    // ---- the line of commands (EditorOperations.cpp) ----
    // A command is bound, when the user gives it, to what it was given for: its entry (the
    // selected one then), and for Crop the rectangle, for Export the target. It waits in the
    // line, behind the commands given before it, until what it needs of its entry is at hand,
    // then runs on that entry, whatever is selected by then. The window's input is never held
    // meanwhile. An entry removed from the list takes its waiting commands with it; closing the
    // window drops them all.
    enum class CommandNeeds {
        Nothing,    // only the commands before it (Undo, Export, Export All)
        Picture,    // its entry's full picture (rotations, mirrors, Invert, Black and White, Crop)
        Rendering,  // that, and the preview's rendering when the entry is the one shown (Copy)
    };
    using Command = std::function<void(const std::shared_ptr<pictureItem> &entry)>;
    // Puts the command in the line for entry (none: a command bound to no entry) and runs what
    // is ready at once.
    void giveCommand(const std::shared_ptr<pictureItem> &entry, CommandNeeds needs, Command run);
    bool commandReady(CommandNeeds needs, const std::shared_ptr<pictureItem> &entry);
    // Whether entry's full picture is at hand (its own, or a finished decode kept for it);
    // when it is neither, a decode for it is started (memory a person waits for).
    bool pictureAtHand(const std::shared_ptr<pictureItem> &entry);
    // True while a waiting command needs entry's picture: it is kept, and waited for.
    bool waitedForByCommand(const std::shared_ptr<pictureItem> &entry) const;
    void runWaitingCommands();
    // Runs the waiting commands from the event loop: called wherever what they wait for may
    // have settled without a decode or rendering ending.
    void wakeWaitingCommands();
    // Drops the commands, and the kept pictures, of entries no longer in the list.
    void entriesRemoved();
    int indexOf(const std::shared_ptr<pictureItem> &entry) const;
    bool isSelected(const std::shared_ptr<pictureItem> &entry) const;
    struct WaitingCommand {
        std::weak_ptr<pictureItem> entry;
        bool bound = false;  // given for an entry (dropped with it)
        CommandNeeds needs = CommandNeeds::Nothing;
        Command run;
    };
    std::deque<WaitingCommand> commands_;
    bool runningCommands_ = false;
    quint64 copySerial_ = 0;  // the last Copy given: only its picture goes to the clipboard
    int copiesPending_ = 0;   // copies of entries not shown, made on the pool

    // Binds a picture command (make: the new picture from the old) to the selected entry.
    void changeSelected(const std::function<QImage(const QImage &)> &make);
    // The command bodies, each on its own entry.
    void changeEntry(const std::shared_ptr<pictureItem> &entry, const std::function<QImage(const QImage &)> &make);
    void cropEntry(const std::shared_ptr<pictureItem> &entry, const QRect &want);
    // Gives entry its new picture after, keeps before for Undo, and shows it: in the preview
    // when the entry is the selected one, else in its thumbnail only.
    void applyChange(const std::shared_ptr<pictureItem> &entry, const QImage &before, const QImage &after,
                     const FileDate &date);
    void undo();
    void copyEntry(const std::shared_ptr<pictureItem> &entry);
    void writeExport(const std::shared_ptr<pictureItem> &item, const QString &target);
    void startExportAll(const QString &folder);

    QImage dropZoneLayout();
    QImage pictureLayout();
    // Draws the crop selection over the part of the picture at `at` that the buffer shows.
    void paintSelection(QPainter &g, QPoint at, const QRect &visible) const;
    // Whether RenderSelection gives an overlay, without making it.
    bool selectionShows() const;
    // The selection in pixels of the scaled picture when an overlay shows (it may have no
    // area there); nothing otherwise.
    std::optional<QRect> scaledSelection() const;

    // ---- rendering on the thread pool (EditorPreview.cpp) ----
    // What a rendering was made from: a rendering is reused only for the very same values.
    struct RenderKey {
        qint64 original = 0;
        ScaleMode mode = ScaleMode::Percent;
        int scale = 0, quality = 0;
        bool watermark = false;
        qint64 watermarkImage = 0;
        HAlign halign = HAlign::Left;
        VAlign valign = VAlign::Top;
        bool operator==(const RenderKey &) const = default;
    };
    RenderKey currentKey() const;
    // A finished rendering, made on a worker from plain values.
    struct Rendering {
        quint64 id = 0;
        RenderKey key;
        bool fromScale = true;
        bool resetScroll = false;
        bool superseded = false;  // a newer request came before the encoding started
        QImage scaled;            // fromScale: the new scaled picture (null when scaling failed)
        double factor = 0;        // fromScale: the factor it was made at
        bool encoded = false;     // the encoding step ran
        QImage compressed;
        qint64 bytes = 0;
        QByteArray jpeg;          // compressed's JPEG data (empty for a kept rendering shown again)
    };
    struct RenderJob {
        quint64 id = 0;
        std::shared_ptr<QFutureWatcher<Rendering>> watcher;
        std::shared_ptr<PictureMemory::Lease> memory;  // held until its result is handled
    };
    void startRender(quint64 id, std::function<Rendering()> work, std::shared_ptr<PictureMemory::Lease> memory);
    void renderFinished(QFutureWatcher<Rendering> *w);
    void applyRendering(const Rendering &r);
    // Drops every rendering on its way: what arrives later is not shown.
    void supersedeRenderings();
    void showRenderingLines();  // the size and dimensions lines of the rendering shown
    std::vector<RenderJob> renderJobs_;
    // The rendering that waits for a free slot and for its memory; a newer one replaces it.
    std::function<Rendering()> queuedRender_;
    quint64 queuedRenderId_ = 0;
    PictureMemory::Pending renderMemory_;  // its memory, asked for and not yet granted
    std::shared_ptr<PictureMemory::Lease> queuedRenderMemory_;
    qint64 queuedRenderBytes_ = 0;
    void startQueuedRender();  // once it has its memory and a slot is free
    std::shared_ptr<std::atomic<quint64>> latestRender_ = std::make_shared<std::atomic<quint64>>(0);
    quint64 renderRequested_ = 0;  // the newest request
    quint64 renderHandled_ = 0;    // the newest request whose result has been handled
    RenderKey requestedKey_;
    bool requestedFromScale_ = false;
    RenderKey scaledKey_;          // what made scaled (its quality field aside)
    double scaledFactor_ = 0;      // the factor scaled was made at: crop presses map with it
    RenderKey shownKey_;           // what made compressed
    bool shownValid_ = false;
    qint64 shownBytes_ = 0;        // the size of compressed's JPEG data
    // compressed's JPEG data when the rendering shown brought it: what Export writes as it is
    // for the same values. Counted by the memory owner while held.
    QByteArray shownJpeg_;
    PictureMemory::Lease shownJpegMemory_;
    void keepShownJpeg(const QByteArray &jpeg);
    // The JPEG data of the rendering shown when it was made from item's picture as it is now,
    // with the window's values now; empty otherwise.
    QByteArray shownJpegFor(const std::shared_ptr<pictureItem> &item) const;

    // ---- the entries' pictures (EditorPictures.cpp) ----
    // Full pictures and the last rendering of the selected entry, its two neighbours and the
    // entry just left, so that moving through the list, and back, seldom waits.
    struct KeptPicture {
        quint64 id = 0;  // which holding the memory owner's calls are for (the entry may be gone)
        std::weak_ptr<pictureItem> item;
        QDateTime modified;
        qint64 size = -1;
        QImage picture;  // the decoded file (null for an entry holding its own picture, or while decoding)
        std::shared_ptr<QFutureWatcher<QImage>> watcher;  // set while decoding
        bool decoded = false;  // its decode has ended (picture null: the file gave none)
        // Its memory, asked for and not yet granted (a neighbour's is only kept for speed).
        PictureMemory::Pending pending;
        PictureMemory::Need pendingNeed = PictureMemory::Need::Optional;
        PictureMemory::Lease lease;  // held while the picture (and its rendering) is
        bool rendered = false;      // the last rendering shown for the entry, and what made it
        RenderKey key;
        QImage scaled, compressed;
        qint64 bytes = 0;
    };
    int keptIndex(const std::shared_ptr<pictureItem> &item) const;
    int addKept(const std::shared_ptr<pictureItem> &item);
    // Why a decode is started: a neighbour's is only kept for speed, the selected entry's (and
    // that of an entry a command waits for) is waited for.
    enum class DecodeFor { Neighbour, Selection };
    void startDecode(int index, DecodeFor why);
    void memoryForDecode(quint64 id, PictureMemory::Lease lease);
    void decodeFinished(QFutureWatcher<QImage> *w);
    // The memory of the selected entry and of entries a command waits for is waited for; that
    // of the others (asked for or held) is only kept for speed and given up when the memory
    // owner asks.
    bool keptWanted(const std::shared_ptr<pictureItem> &item) const;
    void markKeptNeeds();
    void giveUpKept(quint64 id);
    // Drops the kept pictures that match, counting what still shows of them before their
    // memory goes.
    void dropKept(const std::function<bool(const KeptPicture &)> &match);
    // Drops the kept pictures of entries that are neither the selected one, its neighbours,
    // the entry just left nor one a command waits for.
    void dropKeptPictures();
    // The kept decode of entry no longer stands for it (it holds a picture of its own now).
    void forgetKeptPicture(const std::shared_ptr<pictureItem> &entry);
    // Shows the selected entry: its kept rendering when the settings still match, else a new
    // rendering of its picture (decoded on the pool first when needed).
    void showSelected();
    bool showKeptRendering(const std::shared_ptr<pictureItem> &item);
    void keepRendering();
    std::vector<KeptPicture> kept_;
    quint64 keptSerial_ = 0;
    // The memory of the pictures behind the preview that no kept entry counts.
    void countShownPictures();
    PictureMemory::Lease shownMemory_;
    std::weak_ptr<pictureItem> justLeft_;
    std::weak_ptr<pictureItem> awaitedDecode_;  // the selected entry whose decode the preview waits for
    bool prefetchDeferred_ = false;  // the neighbours are decoded once the selection shows

    void CreateControls();
    void AddMenuHandlers();
    void Event_Open();
    void applyLocks(int dw, int dh);
    void loaderStep();
    void beginLoadSheet();     // the load's own showing of the progress sheet
    void showLoadProgress();   // its bar: the files handled of those handled and queued
    void prefetch();
    void memoryForLoad(const QString &path, PictureMemory::Lease lease, bool later);
    void applyLoaded(const LoadedEntry &entry);
    void dropStep();
    void closingStep();

    void prefetchNeighbours();
    // Once nothing is decoded or rendered: memory made ready for the next entry's picture and
    // its rendering, on the guess that it has the size of this one (one camera's photos do).
    void prepareMemoryAhead();

    int mscale = 0;
    QWidget *content_ = nullptr;
    QSize lastContentSize_;
    bool inUpdatePreview_ = false;
    int renderCount_ = 0;

    // Loader state (a step machine on the GUI thread; decoding runs on the thread pool).
    bool loaderRunning_ = false;
    bool loaderWaiting_ = false;
    PictureMemory::Pending loadMemory_;  // the next file's memory, asked for and not yet granted
    QMetaObject::Connection cancelWatch_;  // the progress sheet's cancel, while the loader runs
    int handled_ = 0;
    quint64 loadSheet_ = 0;  // the load's showing of the progress sheet (0: none)
    std::deque<std::shared_ptr<QFutureWatcher<LoadedEntry>>> pending_;
    // Export All (EditorExport.cpp): a step machine over the entries, by identity.
    struct ExportAllRun;
    std::shared_ptr<ExportAllRun> exportRun_;
    void endExportAll(bool showSelected);
    // Export of one entry (EditorExport.cpp): the exports given, prepared on the pool and
    // written in the order given.
    struct SingleExports;
    std::shared_ptr<SingleExports> exports_;
    bool exportsPending() const;  // an export of one entry not yet written
    void endExports();            // the window closes: exports not yet written are given up
    // Drop walker state.
    std::deque<DropItem> dropQueue_;
    bool closing_ = false;
};
