// Getting pictures into the list: drops, File Open, Load Folder and documents handed over at
// launch. The loader is a step machine on the GUI thread: each step takes the file at the
// front of the queue; its decoding and thumbnail run on the thread pool, a few files ahead,
// and entries are appended in queue order.

#include "editor/Editor.h"
#include "editor/Logging.h"

#include "core/MemoryEstimate.h"
#include "core/PictureMemory.h"
#include "core/Dialogs.h"
#include "core/Loading.h"
#include "core/Util.h"
#include "editor/CancelButton.h"
#include "editor/Canvas.h"
#include "editor/mytext.h"
#include "editor/statuswindow.h"
#include "imaging/Threads.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QtConcurrent>

namespace {

// Files decoded ahead: no more than the program's pool can run at once.
int prefetchDepth()
{
    return imaging::bandThreads();
}

// Every drop is taken as a copy: a source asked to move would delete what was dragged.
void acceptAsCopy(QDropEvent *e)
{
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

}  // namespace

// ---- queuing ---------------------------------------------------------------------------------

void Editor::AddTofiles(const QString &path)
{
    collectPictureFiles(path, loadingfile);
}

void Editor::add(const QImage &pic, const QString &name, const QDateTime &date, const QString &file)
{
    if (pic.isNull())
        return;
    auto item = std::make_shared<pictureItem>();
    if (!item->init(pic, name, date, file))
        return;  // a picture without width or height makes no entry
    images.push_back(item);
    if (!suspendUpdate) {
        applyListScrollRange();
        selected = int(images.size()) - 1;
        UpdatePreview();
        UpdateImageList();
    }
}

void Editor::applyLoaded(const LoadedEntry &entry)
{
    if (entry.ok) {
        if (loadSheet_)
            statuswindow::instance()->setStatusText(loadSheet_, QStringLiteral("Reading ") + QFileInfo(entry.path).fileName());
        auto item = std::make_shared<pictureItem>();
        if (item->initWithThumbnail(entry.thumbnail, entry.previewheight, QImage(), entry.name, entry.date, entry.path))
            images.push_back(item);
    }
    selected = int(images.size()) - 1;
}

void Editor::loadFolderitem(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    suspendUpdate = true;
    if (QFileInfo(path).isDir()) {
        QStringList files;
        collectPictureFiles(path, files);
        for (const QString &f : files)
            applyLoaded(loadEntry(f));
    } else {
        applyLoaded(loadEntry(path));
    }
    selected = int(images.size()) - 1;
}

void Editor::handleFile(const QString &path)
{
    loadFolderitem(path);
    closingStep();
}

// ---- the loader ------------------------------------------------------------------------------

void Editor::runLoader()
{
    if (loaderRunning_ || closing_)
        return;  // a running loader picks up what was queued meanwhile
    loaderRunning_ = true;
    handled_ = 0;
    suspendUpdate = true;
    beginLoadSheet();  // a drop walk has begun it already
    showLoadProgress();
    // A cancel ends a wait for memory at once (a wait for a file being read ends with it).
    cancelWatch_ = connect(statuswindow::instance()->CancelButton1, &CancelButton::pressed, this, [this] {
        if (loaderRunning_ && pending_.empty() && statuswindow::instance()->cancelRequested(loadSheet_))
            loaderStep();
    });
    QTimer::singleShot(0, this, [this] { loaderStep(); });
}

void Editor::beginLoadSheet()
{
    if (!loadSheet_)
        loadSheet_ = statuswindow::instance()->begin(this, QStringLiteral("Loading..."));
}

void Editor::showLoadProgress()
{
    // Files that join the queue during the load count too: the bar reaches its end with the
    // last file handled.
    statuswindow *sheet = statuswindow::instance();
    sheet->setMaximum(loadSheet_, handled_ + int(loadingfile.size()));
    sheet->setValue(loadSheet_, handled_);
}

void Editor::prefetch()
{
    const int depth = prefetchDepth();
    while (!loadMemory_.isActive() && int(pending_.size()) < std::min<int>(depth, int(loadingfile.size()))) {
        const QString path = loadingfile.at(int(pending_.size()));
        // The decode asks PictureMemory for its estimate first; a load is waited for, so what
        // is only kept for speed gives way to it. Not granted at once: this file and the ones
        // after it wait until memoryForLoad (a file larger than the whole limit then runs alone).
        PictureMemory::Lease lease = PictureMemory::instance().ask(
            thumbnailMemoryEstimate(path), PictureMemory::Need::Wanted, this,
            [this, path](PictureMemory::Lease granted) { memoryForLoad(path, std::move(granted), true); }, &loadMemory_);
        if (!lease)
            return;
        memoryForLoad(path, std::move(lease), false);
    }
}

void Editor::memoryForLoad(const QString &path, PictureMemory::Lease lease, bool later)
{
    const bool asked = int(pending_.size()) < int(loadingfile.size()) && loadingfile.at(int(pending_.size())) == path;
    if (!loaderRunning_ || closing_ || !asked)
        return;  // the load ended or was cancelled meanwhile: the lease goes back
    auto shared = std::make_shared<PictureMemory::Lease>(std::move(lease));
    auto watcher = std::make_shared<QFutureWatcher<LoadedEntry>>();
    watcher->setFuture(QtConcurrent::run(imaging::workPool(), [path, shared] {
        LoadedEntry entry = loadEntry(path);
        shared->release();
        return entry;
    }));
    pending_.push_back(watcher);
    if (!later)
        return;  // prefetch goes on
    // Granted later: the loader goes on from here.
    if (loaderWaiting_)
        prefetch();  // the front file is still being read: only start more
    else
        loaderStep();
}

void Editor::loaderStep()
{
    if (!loaderRunning_ || closing_)
        return;
    if (loadingfile.isEmpty()) {
        closingStep();
        return;
    }
    if (statuswindow::instance()->cancelRequested(loadSheet_)) {
        loadMemory_.withdraw();
        loadingfile.clear();
        pending_.clear();
        closingStep();
        return;
    }
    prefetch();
    if (pending_.empty())
        return;  // the front file waits for its memory: memoryForLoad goes on
    auto front = pending_.front();
    if (!front->isFinished()) {
        // Come back when the front file is read; the window stays live meanwhile.
        if (!loaderWaiting_) {
            loaderWaiting_ = true;
            connect(front.get(), &QFutureWatcherBase::finished, this, [this] {
                loaderWaiting_ = false;
                loaderStep();
            }, Qt::SingleShotConnection);
        }
        return;
    }
    const LoadedEntry entry = front->result();
    pending_.pop_front();
    loadingfile.removeFirst();
    suspendUpdate = true;
    applyLoaded(entry);
    ++handled_;
    showLoadProgress();
    emit fileHandled(handled_);
    QTimer::singleShot(0, this, [this] { loaderStep(); });
}

void Editor::closingStep()
{
    loadMemory_.withdraw();
    disconnect(cancelWatch_);
    loaderRunning_ = false;
    loaderWaiting_ = false;
    // The sheet goes to the work it showed before this load, or hides. A press of the cancel
    // button that came too late for this load ends with it.
    if (loadSheet_)
        statuswindow::instance()->end(std::exchange(loadSheet_, 0));
    suspendUpdate = false;
    applyListScrollRange();
    scrollToSelected();  // the entry shown is the one in view
    if (selected >= 0 && selected < int(images.size()))
        showSelected();
    else
        rerender(RenderStage::Scale);
    UpdateImageList();
    update();
    dropUndo();
    prefetchNeighbours();
    emit loadFinished();
}

// ---- drops -----------------------------------------------------------------------------------

void Editor::dragEnterEvent(QDragEnterEvent *e)
{
    const QMimeData *m = e->mimeData();
    if (!(m->hasUrls() || m->hasImage())) {
        e->ignore();
        return;
    }
    Canvas1->setHighlightFrame(QApplication::palette().color(QPalette::Active, QPalette::Highlight), 2);
    raise();
    activateWindow();
    acceptAsCopy(e);
}

void Editor::dragMoveEvent(QDragMoveEvent *e)
{
    const QMimeData *m = e->mimeData();
    if (m->hasUrls() || m->hasImage())
        acceptAsCopy(e);
    else
        e->ignore();
}

void Editor::dragLeaveEvent(QDragLeaveEvent *e)
{
    Canvas1->setHighlightFrame(QColor(), 0);
    update();
    e->accept();
}

void Editor::dropEvent(QDropEvent *e)
{
    Canvas1->setHighlightFrame(QColor(), 0);
    const std::vector<DropItem> items = dropItems(e->mimeData());
    acceptAsCopy(e);
    Event_DropObject(items);
}

std::vector<Editor::DropItem> Editor::dropItems(const QMimeData *m)
{
    std::vector<DropItem> items;
    if (!m)
        return items;
    for (const QUrl &url : m->urls()) {
        if (url.isLocalFile())
            items.push_back({url.toLocalFile(), QImage()});
        else
            qCDebug(lcEditor).noquote() << "drop: skipped" << url.toString() << ": not a local file";
    }
    QImage picture;
    if (m->hasImage())
        picture = qvariant_cast<QImage>(m->imageData());
    if (picture.isNull())
        return items;
    // The picture data belongs to what was dragged. With one file it travels with that file and
    // is used only when the file is missing or hidden (one entry, never two); with several files
    // it is used only when none of them can be; without a file it is an item of its own.
    if (items.size() == 1)
        items.front().picture = picture;
    else if (std::none_of(items.begin(), items.end(), [](const DropItem &it) { return isVisibleItem(it.path); }))
        items.push_back({QString(), picture});
    return items;
}

void Editor::Event_DropObject(const std::vector<DropItem> &items)
{
    const bool walking = !dropQueue_.empty();
    for (const DropItem &it : items)
        dropQueue_.push_back(it);
    if (walking || closing_)
        return;  // the running walk goes on with these after the current items
    update();
    beginLoadSheet();  // the load that follows the walk keeps it
    if (dropQueue_.empty()) {
        runLoader();
        return;
    }
    QTimer::singleShot(0, this, [this] { dropStep(); });
}

void Editor::dropStep()
{
    if (closing_ || dropQueue_.empty())
        return;
    const DropItem item = dropQueue_.front();
    if (!item.path.isEmpty() && isVisibleItem(item.path)) {
        AddTofiles(item.path);
    } else if (item.picture.isNull()) {
        qCDebug(lcEditor).noquote() << "drop: skipped" << item.path << (QFileInfo::exists(item.path) ? ": hidden" : ": it does not exist");
    } else {
        original = item.picture;
        add(item.picture, QStringLiteral("Untitled"), QDateTime::currentDateTime(), QString());
        rerender(RenderStage::Scale);
        update();
        dropUndo();
    }
    dropQueue_.pop_front();
    if (dropQueue_.empty())
        runLoader();
    else
        QTimer::singleShot(0, this, [this] { dropStep(); });
}

// ---- menu commands -----------------------------------------------------------------------------

bool Editor::_FileOpen_Action()
{
    const QString path = Dialogs::instance().openFile(this, QString());
    if (!path.isEmpty()) {
        AddTofiles(path);
        runLoader();
    }
    return true;
}

bool Editor::_FileLoadFolder_Action()
{
    const QString path = Dialogs::instance().selectFolder(this, QString());
    if (!path.isEmpty()) {
        AddTofiles(path);
        runLoader();
    }
    return true;
}
