// Export of the selected picture (Export, File > Save) and of every picture into one folder
// (Export All, File > Save All), and the overwrite question that Export All and the batch
// conversion ask.
//
// Each picture is rendered from the entry itself, with this window's mode, scale and quality
// and the application's watermark, whatever the preview holds at the moment: while a load runs
// the preview's render steps are suspended, and the working picture can belong to another
// entry. The decoding, scaling and encoding run on the conversion pipeline's pool under the
// memory owner, never here; when the preview already shows the rendering of that very picture
// for those very values, its JPEG data is written as it is. What is written is exactly the
// encoder output that the preview's size line counts, written through a temporary file that
// replaces the target only when complete.

#include "editor/Editor.h"
#include "editor/Logging.h"
#include "editor/StatusText.h"

#include "core/App.h"
#include "core/Dialogs.h"
#include "core/FileTypes1.h"
#include "core/ConversionPipeline.h"
#include "core/Util.h"
#include "editor/CancelButton.h"
#include "editor/mytext.h"
#include "editor/statuswindow.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>

namespace {

const QString kErrorCreatingFile = QStringLiteral("Error Creating File.");

QString couldNotRender(const QString &name)
{
    return QStringLiteral("Could not Render Image: ") + name + QStringLiteral(".");
}

bool targetExists(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// How item is converted into target at these values with the application's watermark: from the
// entry's own picture when it holds one (an edited entry), else from its file read again and
// decoded whole, as the preview decodes it, so that the file is the preview's to the byte.
ConvertRequest exportRequest(const pictureItem &item, const QString &target, ScaleMode mode, int scale, int quality)
{
    ConvertRequest req;
    if (item.pimage.isNull())
        req.source = item.file;
    else
        req.picture = item.pimage;
    req.target = target;
    req.mode = mode;
    req.scale = scale;
    req.quality = quality;
    req.watermark = Editor::currentWatermark();
    req.fullDecode = true;
    // Read at the moment the export's turn comes; the file gets the entry's date.
    req.preserveDate = App::exists() && App::instance().preserveDate;
    req.date = item.creationDate;
    return req;
}

}  // namespace

void Editor::SaveImage()
{
    if (selected < 0 || selected >= int(images.size()))
        return;
    // The export is bound to this entry and the target chosen for it: whatever is selected by
    // the time it runs, the file gets this entry's picture.
    const std::shared_ptr<pictureItem> item = images[size_t(selected)];
    QPointer<Editor> self(this);

    const QString target = Dialogs::instance().saveFile(this, QString(), safeFileName(item->name + QStringLiteral(".jpg")),
                                                        FileTypes1::Jpeg().nameFilter());
    if (!self || target.isEmpty())
        return;

    // Written in its turn, after the commands given before it (a rotation waiting for the
    // entry's decode turns what is written). It reads the entry's picture itself.
    giveCommand(item, CommandNeeds::Nothing,
                [this, target](const std::shared_ptr<pictureItem> &entry) { writeExport(entry, target); });
}

// ---- Export --------------------------------------------------------------------------------------
//
// Every export given is bound to its entry and target, and takes the window's values when its
// turn comes. Its file is the preview's JPEG data when the preview shows the rendering of the
// entry's picture for those values; otherwise the conversion pipeline prepares it on its pool,
// under the memory owner (several at once when several exports are given). The files are
// written on the pool, one after another in the order the exports were given, and their
// failures are told here in that order. Closing the window writes nothing more.

struct Editor::SingleExports {
    struct Job {
        ConversionPipeline::RowId id = 0;
        std::shared_ptr<pictureItem> item;
        ConvertRequest request;
        std::optional<PreparedConversion> prepared;  // the file's bytes once at hand
        PictureMemory::Lease memory;                   // counts them while they are held
    };
    Editor *editor = nullptr;
    QPointer<ConversionPipeline> pipeline;  // a child of the editor, made when first needed
    std::deque<Job> jobs;                   // in the order given: the front is written next
    ConversionPipeline::RowId lastId = 0;
    bool writing = false;                   // a file is being written on the pool
    bool stepping = false;
    std::shared_ptr<std::atomic_bool> cancel = std::make_shared<std::atomic_bool>(false);

    ~SingleExports() { cancel->store(true); }

    bool isLive() const { return editor->exports_.get() == this; }

    void hold(Job &job)
    {
        if (job.prepared && !job.prepared->jpeg.isEmpty()) {
            job.memory = PictureMemory::instance().take(job.prepared->jpeg.size());
            job.memory.settle();
        }
    }

    void add(Job job)
    {
        job.id = ++lastId;
        hold(job);
        jobs.push_back(std::move(job));
        step();
    }

    // The exports whose files are still to be made, for the pipeline to prepare in order.
    void plan()
    {
        std::vector<ConversionPipeline::Row> rows;
        for (const Job &job : jobs) {
            if (!job.prepared)
                rows.push_back({job.id, job.request});
        }
        if (rows.empty() && !pipeline)
            return;
        if (!pipeline) {
            pipeline = new ConversionPipeline(editor);
            const std::weak_ptr<SingleExports> weak = editor->exports_;
            QObject::connect(pipeline, &ConversionPipeline::rowReady, editor, [weak] {
                if (const std::shared_ptr<SingleExports> self = weak.lock(); self && self->isLive())
                    self->step();
            });
        }
        pipeline->plan(rows);
    }

    void step()
    {
        if (stepping)
            return;  // the step under way (inside a message) goes on once the message is answered
        const std::shared_ptr<SingleExports> self = editor->exports_;
        const QPointer<Editor> alive(editor);
        stepping = true;
        plan();
        while (!writing && !jobs.empty()) {
            Job &front = jobs.front();
            if (!front.prepared) {
                plan();  // an export given while a message was open joins the plan here
                front.prepared = pipeline->take(front.id, front.request);
                if (!front.prepared)
                    break;  // rowReady brings the step back here
                hold(front);
            }
            Job job = std::move(front);
            jobs.pop_front();
            const ConvertStatus status = job.prepared->result.status;
            if (status == ConvertStatus::Cancelled)
                continue;
            if (status != ConvertStatus::Done) {
                // The entry's picture cannot be read any more, or no picture results at that size.
                qCWarning(lcEditor).noquote() << "Export of" << job.item->name << "to" << job.request.target
                                              << ": no picture to write";
                Dialogs::instance().message(editor, couldNotRender(job.item->name));
                if (!alive || !self->isLive())
                    return;  // the window closed while the message was open
                continue;
            }
            if (!editor->suspendUpdate)
                editor->dimensioninfo->update(dimensionText(job.prepared->result.width, job.prepared->result.height));
            write(std::move(job));
        }
        stepping = false;
    }

    void write(Job job)
    {
        writing = true;
        ConvertRequest req = job.request;
        req.cancel = cancel.get();  // nothing is written once the window has closed
        const QString name = job.item->name;
        auto *watcher = new QFutureWatcher<ConvertResult>(editor);
        const std::weak_ptr<SingleExports> weak = editor->exports_;
        QObject::connect(watcher, &QFutureWatcherBase::finished, editor, [weak, watcher, name, target = req.target] {
            watcher->deleteLater();
            if (const std::shared_ptr<SingleExports> self = weak.lock(); self && self->isLive())
                self->written(watcher->result(), name, target);
        });
        watcher->setFuture(QtConcurrent::run(
            ConversionPipeline::pool(),
            [req, prepared = std::move(*job.prepared), memory = std::move(job.memory), keep = cancel]() mutable {
                const ConvertResult r = commitConversion(req, std::move(prepared));
                memory.release();
                return r;
            }));
    }

    void written(const ConvertResult &r, const QString &name, const QString &target)
    {
        writing = false;
        if (r.status == ConvertStatus::WriteFailed) {
            qCWarning(lcEditor).noquote() << "Export of" << name << "failed: cannot write" << target << ":" << r.error;
            const std::shared_ptr<SingleExports> self = editor->exports_;
            const QPointer<Editor> alive(editor);
            Dialogs::instance().message(editor, kErrorCreatingFile);
            if (!alive || !self->isLive())
                return;
        }
        step();
    }
};

void Editor::writeExport(const std::shared_ptr<pictureItem> &item, const QString &target)
{
    if (closing_ || !item)
        return;
    if (!exports_) {
        exports_ = std::make_shared<SingleExports>();
        exports_->editor = this;
    }
    SingleExports::Job job;
    job.item = item;
    job.request = exportRequest(*item, target, mode, scale(), quality);
    if (const QByteArray shown = shownJpegFor(item); !shown.isEmpty()) {
        // The preview shows this very file: written as it is.
        PreparedConversion p;
        p.result.status = ConvertStatus::Done;
        p.result.width = compressed.width();
        p.result.height = compressed.height();
        p.result.bytes = shown.size();
        p.jpeg = shown;
        job.prepared = std::move(p);
    }
    exports_->add(std::move(job));
}

QByteArray Editor::shownJpegFor(const std::shared_ptr<pictureItem> &item) const
{
    if (!item || !shownValid_ || shownJpeg_.isEmpty())
        return QByteArray();
    // The picture the entry stands for now: its own, or its file's decode while the file is
    // unchanged since.
    qint64 picture = 0;
    if (!item->pimage.isNull()) {
        picture = item->pimage.cacheKey();
    } else {
        const int k = keptIndex(item);
        if (k < 0 || kept_[size_t(k)].picture.isNull())
            return QByteArray();
        picture = kept_[size_t(k)].picture.cacheKey();
    }
    RenderKey key = currentKey();
    key.original = picture;
    return key == shownKey_ ? shownJpeg_ : QByteArray();
}

bool Editor::exportsPending() const
{
    return exports_ && (exports_->writing || !exports_->jobs.empty());
}

void Editor::endExports()
{
    const std::shared_ptr<SingleExports> ex = std::move(exports_);
    exports_.reset();
    if (!ex)
        return;
    ex->cancel->store(true);
    ex->jobs.clear();
    if (ex->pipeline) {
        ex->pipeline->cancel();
        ex->pipeline->deleteLater();
    }
}

// ---- Export All --------------------------------------------------------------------------------
//
// A step machine like the loader: one entry per event-loop turn, in list order. The entries'
// pictures are decoded, scaled, watermarked and encoded ahead on the thread pool by the same
// conversion pipeline as the batch sheet; the questions and the writes happen here, on the GUI
// thread, one entry after another. Entries are followed by identity: the next entry is the
// first one of the list as it is now that this run has not taken yet, so entries removed or
// added meanwhile neither shift the run nor are missed. The shared progress sheet shows the
// run; its cancel button stops it after the entry in progress.

struct Editor::ExportAllRun {
    Editor *editor = nullptr;
    QDir folder;
    // One Export All writes every entry with the same settings, even when a sheet changes them
    // while a question is open.
    ScaleMode mode = ScaleMode::Percent;
    int scale = 0;
    int quality = 0;
    QPointer<ConversionPipeline> pipeline;  // a child of the editor
    std::set<std::weak_ptr<pictureItem>, std::owner_less<>> taken;
    std::map<std::weak_ptr<pictureItem>, ConversionPipeline::RowId, std::owner_less<>> ids;
    ConversionPipeline::RowId lastId = 0;
    // The entry being written.
    std::shared_ptr<pictureItem> current;
    ConversionPipeline::RowId currentId = 0;
    QString target;
    bool waiting = false;  // for the pipeline to prepare the current entry
    quint64 sheet = 0;     // the run's showing of the progress sheet

    bool isLive() const { return editor->exportRun_.get() == this && pipeline; }

    ConversionPipeline::RowId idFor(const std::shared_ptr<pictureItem> &item)
    {
        const auto [it, added] = ids.try_emplace(item, lastId + 1);
        if (added)
            ++lastId;
        return it->second;
    }

    QString targetFor(const pictureItem &item) const
    {
        // The entry keeps its name; the file name is one path component made from it.
        const QString fileName = safeFileName(item.name + QStringLiteral(".jpg"));
        return fileName.isEmpty() ? QString() : folder.filePath(fileName);
    }

    ConvertRequest requestFor(const pictureItem &item, const QString &targetPath) const
    {
        return exportRequest(item, targetPath, mode, scale, quality);
    }

    // The first entry of the list that this run has not taken; -1 when none.
    int nextEntry() const
    {
        const auto &images = editor->images;
        for (int k = 0; k < int(images.size()); ++k)
            if (!taken.count(images[size_t(k)]))
                return k;
        return -1;
    }

    // The entry at index k and the ones after it that are still to come, as they would be
    // converted now, for the pipeline to prepare ahead.
    void planFrom(int k)
    {
        std::vector<ConversionPipeline::Row> rows;
        rows.push_back({currentId, requestFor(*current, target)});
        const auto &images = editor->images;
        for (int i = k + 1; i < int(images.size()) && int(rows.size()) < pipeline->lookahead(); ++i) {
            const std::shared_ptr<pictureItem> &item = images[size_t(i)];
            if (!taken.count(item))
                rows.push_back({idFor(item), requestFor(*item, targetFor(*item))});
        }
        pipeline->plan(rows);
    }

    void scheduleStep()
    {
        QTimer::singleShot(0, editor, [self = editor->exportRun_] {
            if (self && self->isLive())
                self->step();
        });
    }

    void step()
    {
        statuswindow *window = statuswindow::instance();
        if (window->cancelRequested(sheet)) {
            editor->endExportAll(true);
            return;
        }
        // The count is read again at every step: entries added meanwhile are written too.
        const int k = nextEntry();
        if (k < 0) {
            editor->endExportAll(true);
            return;
        }
        current = editor->images[size_t(k)];
        currentId = idFor(current);
        taken.insert(current);
        // Entries added meanwhile count too: the bar reaches its end with the last one.
        const auto untaken = std::count_if(editor->images.begin(), editor->images.end(),
                                           [&](const auto &item) { return !taken.count(item); });
        window->setMaximum(sheet, int(taken.size() + size_t(untaken)));
        target = targetFor(*current);
        window->setStatusText(sheet, current->name);
        planFrom(k);

        if (!target.isEmpty() && targetExists(target) && App::exists() && App::instance().warnoverwrite) {
            const std::shared_ptr<ExportAllRun> self = editor->exportRun_;
            QPointer<Editor> alive(editor);
            const bool overwrite = editor->verifyOverwrite(current->name);
            if (!alive || !self->isLive())
                return;  // the window closed while the question was open
            if (!overwrite) {
                qCDebug(lcEditor).noquote() << "Export All skipped" << current->name << ":" << target << "is not to be replaced";
                window->setValue(sheet, int(taken.size()));
                scheduleStep();  // skipped without a message
                return;
            }
        }
        fetch();
    }

    // Ends the run at a failure, with its message.
    void stop(const QString &message)
    {
        qCWarning(lcEditor).noquote() << "Export All stopped at" << (current ? current->name : QString()) << "for" << target << ":" << message;
        QPointer<Editor> alive(editor);
        Dialogs::instance().message(editor, message);
        if (alive)
            alive->endExportAll(true);
    }

    void fetch()
    {
        waiting = false;
        const ConvertRequest req = requestFor(*current, target);
        std::optional<PreparedConversion> prepared = pipeline->take(currentId, req);
        if (!prepared) {
            waiting = true;  // rowReady brings the run back here
            return;
        }
        const ConvertStatus status = prepared->result.status;
        if (status == ConvertStatus::Cancelled)
            return;
        if (status != ConvertStatus::Done) {
            // The entry's picture cannot be read any more, or no picture results at that size.
            stop(couldNotRender(current->name));
            return;
        }
        if (!editor->suspendUpdate)
            editor->dimensioninfo->update(dimensionText(prepared->result.width, prepared->result.height));
        if (target.isEmpty() || pipeline->commit(req, std::move(*prepared)).status != ConvertStatus::Done) {
            stop(kErrorCreatingFile);
            return;
        }
        statuswindow::instance()->setValue(sheet, int(taken.size()));
        scheduleStep();
    }
};

void Editor::saveall()
{
    if (exportRun_ || closing_)
        return;  // one Export All at a time
    QPointer<Editor> self(this);
    const QString folder = Dialogs::instance().selectFolder(this, QString());
    if (!self || folder.isEmpty() || exportRun_ || closing_)
        return;
    // The run starts in its turn, after the commands given before it: what they change is
    // what it writes.
    giveCommand(nullptr, CommandNeeds::Nothing, [this, folder](const std::shared_ptr<pictureItem> &) {
        startExportAll(folder);
    });
}

void Editor::startExportAll(const QString &folder)
{
    if (exportRun_ || closing_ || images.empty())
        return;  // one Export All at a time; with no entry, nothing to write and nothing to show again

    auto run = std::make_shared<ExportAllRun>();
    run->editor = this;
    run->folder = QDir(folder);
    run->mode = mode;
    run->scale = scale();
    run->quality = quality;
    run->pipeline = new ConversionPipeline(this);
    exportRun_ = run;
    const std::weak_ptr<ExportAllRun> weak = run;
    connect(run->pipeline, &ConversionPipeline::rowReady, this, [weak](ConversionPipeline::RowId id) {
        const std::shared_ptr<ExportAllRun> r = weak.lock();
        if (r && r->isLive() && r->waiting && id == r->currentId)
            r->fetch();
    });

    statuswindow *sheet = statuswindow::instance();
    run->sheet = sheet->begin(this, QStringLiteral("Export All"));
    sheet->setMaximum(run->sheet, int(images.size()));
    // A cancel while the run waits for a prepared file (or its memory) ends it at once.
    connect(sheet->CancelButton1, &CancelButton::pressed, run->pipeline, [weak, sheet = QPointer<statuswindow>(sheet)] {
        const std::shared_ptr<ExportAllRun> r = weak.lock();
        if (r && r->isLive() && r->waiting && sheet && sheet->cancelRequested(r->sheet))
            r->step();
    });
    run->scheduleStep();
}

void Editor::endExportAll(bool showSelected)
{
    const std::shared_ptr<ExportAllRun> run = std::move(exportRun_);
    exportRun_.reset();
    if (!run)
        return;
    if (run->pipeline) {
        run->pipeline->cancel();
        run->pipeline->deleteLater();
    }
    // The sheet goes back to the work it showed before the run (a load), or hides.
    if (statuswindow *sheet = statuswindow::existing())
        sheet->end(run->sheet);
    if (showSelected && !images.empty()) {
        // Every way out of the run shows the selected entry again (the first one when none is),
        // through the selection's own path: its picture is decoded on the pool when it is not
        // at hand and shows when it arrives.
        if (selected >= 0 && selected < int(images.size()))
            this->showSelected();
        else
            selectEntry(0);
    }
    emit exportFinished();
}

bool Editor::verifyOverwrite(const QString &name)
{
    // Buttons: 0 "Skip" (the default, Return), no cancel button, 2 "OverWrite".
    const int pressed = Dialogs::instance().cautionQuestion(this, QStringLiteral("File Exists"),
                                                            name + QStringLiteral(" already exists. Overwrite?"),
                                                            QStringLiteral("Skip"), QString(),
                                                            QStringLiteral("OverWrite"), 0);
    return pressed == 2;
}

void Editor::ToolExport_Clicked(QAction *) { SaveImage(); }
void Editor::ToolExportAll_Clicked(QAction *) { saveall(); }

bool Editor::_FileSave_Action()
{
    SaveImage();
    return false;
}

bool Editor::_FileSaveAll_Action()
{
    saveall();
    return false;
}
