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

#include <deque>
#include <memory>
#include <vector>

#include "core/Loading.h"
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
    QImage original;            // the selected entry's full picture
    QImage scaled;              // original at the output size, watermarked: what is written
    QImage compressed;          // scaled after one JPEG round trip: what the preview shows
    int sel[4] = {0, 0, 0, 0};  // crop selection in pixels of original: x, y, width, height
    QImage uncrop;              // the one undo picture
    int undoselcted = 0;        // index of the entry uncrop belongs to
    int mode = 0;               // 0 percent, 1 fit to size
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

    // ---- preview pipeline ----
    double getscale() const;
    void renderScaled();
    void renderCompressed();
    void UpdatePreview();

    // ---- image list ----
    void UpdateImageList();
    void removeSelected();
    void applyListScrollRange();
    // Scrolls the list just enough that the selected row is whole in view (its top when the
    // list is shorter than a row); nothing when it already is, or nothing is selected.
    void scrollToSelected();
    void selectEntry(int k);  // the selection steps
    // Entry k's full picture: what its image() gives, taken from the neighbours decoded ahead
    // when the file is unchanged since. Null for an index outside the list.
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
    void CreateControls();
    void AddMenuHandlers();
    void Event_Open();
    void applyLocks(int dw, int dh);
    void loaderStep();
    void prefetch();
    void waitForDecodeBudget();
    void applyLoaded(const LoadedEntry &entry);
    void dropStep();
    void closingStep();

    void prefetchNeighbours();

    int mscale = 0;
    QWidget *content_ = nullptr;
    // Full pictures of the entries beside the selected one, decoded ahead on the thread pool so
    // that moving through the list does not wait for a decode.
    struct Prefetched {
        std::weak_ptr<pictureItem> item;
        QDateTime modified;
        qint64 size = -1;
        QImage picture;
        std::shared_ptr<QFutureWatcher<QImage>> watcher;  // set while decoding
    };
    std::vector<Prefetched> prefetched_;
    QSize lastContentSize_;
    bool inUpdatePreview_ = false;

    // Loader state (a step machine on the GUI thread; decoding runs on the thread pool).
    bool loaderRunning_ = false;
    bool loaderWaiting_ = false;
    bool budgetWaiting_ = false;  // the loader waits for the decode budget
    int handled_ = 0;
    std::deque<std::shared_ptr<QFutureWatcher<LoadedEntry>>> pending_;
    // Export All (EditorExport.cpp): a step machine over the entries, by identity.
    struct ExportAllRun;
    std::shared_ptr<ExportAllRun> exportRun_;
    void endExportAll(bool showSelected);
    // Drop walker state.
    std::deque<DropItem> dropQueue_;
    bool closing_ = false;
};
