// The batch conversion sheet and its run.

#include "dialogs/batchProc.h"

#include "core/App.h"
#include "core/Dialogs.h"
#include "core/Util.h"
#include "dialogs/Logging.h"
#include "dialogs/Sheets.h"
#include "editor/Editor.h"
#include "editor/KeyCode.h"
#include "editor/SheetSupport.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

constexpr int kDesignWidth = 364;
constexpr int kDesignHeight = 406;

using namespace EdgeLock;

// Roles of a row: the file it converts, the mark it carries and its identity for the run's
// pipeline (unique for the sheet's life).
constexpr int kPathRole = Qt::UserRole;
constexpr int kMarkRole = Qt::UserRole + 1;
constexpr int kIdRole = Qt::UserRole + 2;

// A walk slice ends after this many entries or this long, whichever comes first.
constexpr int kWalkSliceEntries = 256;
constexpr qint64 kWalkSliceMs = 8;

// What the walk lists: visible regular files (a pipe or a device would never finish reading).
bool listable(const QFileInfo &fi)
{
    const char *why = fi.fileName().startsWith(QLatin1Char('.')) ? "hidden"
                      : !fi.exists()                            ? "it does not exist"
                      : !fi.isFile()                            ? "it is not a regular file"
                                                                : nullptr;
    if (why)
        qCDebug(lcDialogs).noquote() << "batch list: skipped" << fi.filePath() << ":" << why;
    return !why;
}

// The control's design rectangle is stored on it so that every resize starts from the design.
const char *const kDesignProperty = "kestrovaDesignRect";
const char *const kLocksProperty = "kestrovaLocks";

void place(QWidget *w, const QRect &design, int locks)
{
    w->setProperty(kDesignProperty, design);
    w->setProperty(kLocksProperty, locks);
    w->setGeometry(design);
}

// A disc filling a square of side size, on a transparent ground.
QIcon discMark(int size, const QColor &colour)
{
    QImage pic(size, size, QImage::Format_ARGB32_Premultiplied);
    pic.fill(Qt::transparent);
    QPainter g(&pic);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(colour);
    g.drawEllipse(QRectF(0, 0, size, size));
    g.end();
    return QIcon(QPixmap::fromImage(pic));
}

// The file list: takes dropped files and folders, and drags its rows out as text.
class FileList : public QListWidget {
public:
    std::function<void(const QStringList &)> onDrop;

    explicit FileList(QWidget *parent) : QListWidget(parent)
    {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::CopyAction);
    }

protected:
    static bool carriesFiles(const QMimeData *mime)
    {
        return mime && mime->hasUrls() && !mime->urls().isEmpty() && mime->urls().first().isLocalFile();
    }
    void dragEnterEvent(QDragEnterEvent *e) override
    {
        if (e->source() != this && carriesFiles(e->mimeData()))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dragMoveEvent(QDragMoveEvent *e) override
    {
        if (e->source() != this && carriesFiles(e->mimeData()))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dropEvent(QDropEvent *e) override
    {
        if (e->source() == this || !carriesFiles(e->mimeData())) {
            e->ignore();
            return;
        }
        QStringList files;
        for (const QUrl &url : e->mimeData()->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
            else
                qCDebug(lcDialogs).noquote() << "batch list: skipped" << url.toString() << ": not a local file";
        e->acceptProposedAction();
        if (onDrop)
            onDrop(files);
    }
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override
    {
        auto *mime = new QMimeData;
        QStringList names;
        for (const QListWidgetItem *item : items)
            names << item->text();
        mime->setText(names.join(QLatin1Char('\n')));
        return mime;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
};

}  // namespace

// ---- construction ----------------------------------------------------------------------------

batchProc::batchProc(Editor *openerEditor)
    : QDialog(openerEditor, kSheetFlags),
      opener(openerEditor),
      walk_(listable),
      pipeline_(new ConversionPipeline(this))
{
    // The opener is set before the controls are made: the settings line reads it.
    setWindowTitle(QStringLiteral("Batch Process"));
    connect(pipeline_, &ConversionPipeline::rowReady, this, [this](ConversionPipeline::RowId id) {
        if (waitingForRow_ && id == active_.id)
            fetchRow();
    });
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setSizeGripEnabled(true);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(kDesignWidth, kDesignHeight);
    CreateControls();
    SettingsDisplay_Open();
    Event_Open();
}

batchProc::~batchProc()
{
    // Conversions still running on the pool stop; nothing is written from here on.
    pipeline_->cancel();
    closed_ = true;
    // QWidget's destructor deletes the list after this one has run: its removals must not
    // reach the sheet any more.
    LBFiles->model()->disconnect(this);
}

void batchProc::CreateControls()
{
    auto *list = new FileList(this);
    LBFiles = list;
    LBFiles->setObjectName(QStringLiteral("LBFiles"));
    place(LBFiles, QRect(20, 64, 324, 258), L | T | R | B);
    LBFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LBFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LBFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LBFiles->setUniformItemSizes(true);
    LBFiles->setTextElideMode(Qt::ElideRight);
    LBFiles->installEventFilter(this);
    list->onDrop = [this](const QStringList &files) { LBFiles_DropObject(files); };
    // A row taken out of the list while it is being converted must not receive its mark.
    connect(LBFiles->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                if (current_) {
                    const int row = LBFiles->row(current_);
                    if (row >= first && row <= last)
                        current_ = nullptr;
                }
                // The run follows its rows, not their numbers: the index moves with the rows taken
                // out before it (and with the row in progress, which nextRow then steps past), so
                // that the row that moves up into their place is still converted, and none twice.
                const int upTo = rowTaken_ ? index_ : index_ - 1;
                if (running_ && first <= upTo)
                    index_ -= std::min(last, upTo) - first + 1;
            });
    connect(LBFiles->model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { current_ = nullptr; });

    PBCancel = new QPushButton(QStringLiteral("Cancel"), this);
    PBCancel->setObjectName(QStringLiteral("PBCancel"));
    place(PBCancel, QRect(96, 366, 80, 20), L | B);
    PBCancel->setAutoDefault(false);
    connect(PBCancel, &QPushButton::clicked, this, [this] { PBCancel_Action(); });

    PBProcess = new QPushButton(QStringLiteral("Process"), this);
    PBProcess->setObjectName(QStringLiteral("PBProcess"));
    place(PBProcess, QRect(188, 366, 80, 20), L | B);
    PBProcess->setDefault(true);
    connect(PBProcess, &QPushButton::clicked, this, [this] { PBProcess_Action(); });

    StaticText1 = new QLabel(QStringLiteral("Drag Files or Folders to the List Below\n"
                                            "Files will be Processed with Current Settings:"),
                             this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    place(StaticText1, QRect(20, 9, 324, 35), L | T | R);
    StaticText1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    StaticText1->setWordWrap(true);
    StaticText1->setTextInteractionFlags(Qt::NoTextInteraction);

    STDestination = new QLabel(QStringLiteral("Destination:"), this);
    STDestination->setObjectName(QStringLiteral("STDestination"));
    place(STDestination, QRect(20, 334, 232, 20), L | R | B);
    STDestination->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    PBSelect = new QPushButton(QStringLiteral("Select"), this);
    PBSelect->setObjectName(QStringLiteral("PBSelect"));
    place(PBSelect, QRect(264, 336, 80, 20), R | B);
    PBSelect->setAutoDefault(false);
    connect(PBSelect, &QPushButton::clicked, this, [this] { PBSelect_Action(); });

    SettingsDisplay = new QLabel(this);
    SettingsDisplay->setObjectName(QStringLiteral("SettingsDisplay"));
    place(SettingsDisplay, QRect(20, 41, 324, 20), L | T);
    SettingsDisplay->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QFont f = SettingsDisplay->font();
    f.setItalic(true);
    f.setPointSize(10);
    SettingsDisplay->setFont(f);

    for (QLabel *label : {StaticText1, STDestination, SettingsDisplay}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(p);
    }

    setTabOrder(LBFiles, PBCancel);
    setTabOrder(PBCancel, PBProcess);
    setTabOrder(PBProcess, PBSelect);
    LBFiles->setFocus();
}

void batchProc::applyLocks()
{
    for (QWidget *w : {static_cast<QWidget *>(LBFiles), static_cast<QWidget *>(PBCancel),
                       static_cast<QWidget *>(PBProcess), static_cast<QWidget *>(StaticText1),
                       static_cast<QWidget *>(STDestination), static_cast<QWidget *>(PBSelect),
                       static_cast<QWidget *>(SettingsDisplay)}) {
        if (!w)
            continue;
        w->setGeometry(lockedGeometry(w->property(kDesignProperty).toRect(), w->property(kLocksProperty).toInt(),
                                      width() - kDesignWidth, height() - kDesignHeight));
    }
}

void batchProc::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    applyLocks();
}

void batchProc::SettingsDisplay_Open()
{
    QString unit;
    int scale = 0, quality = 0;
    if (opener) {
        if (opener->mode == ScaleMode::Percent)
            unit = QStringLiteral("%");
        else if (opener->mode == ScaleMode::FitLongestSide)
            unit = QStringLiteral(" Pixels");
        scale = opener->scale();
        quality = opener->quality;
    }
    SettingsDisplay->setText(QStringLiteral("Scale to ") + Str(scale) + unit + QStringLiteral(" at ") +
                             Str(quality) + QStringLiteral("% Quality"));
}

void batchProc::Event_Open()
{
    DestinationFolder.clear();
    STDestination->setText(QStringLiteral("Destination: None Selected"));
}

// ---- the list --------------------------------------------------------------------------------

void batchProc::AddFiles(const QString &path)
{
    if (closed_ || path.isEmpty())
        return;
    walk_.add(path);
    if (!walkScheduled_) {
        walkScheduled_ = true;
        QTimer::singleShot(0, this, &batchProc::walkStep);
    }
}

void batchProc::addPaths(const QStringList &paths)
{
    for (const QString &p : paths)
        AddFiles(p);
}

void batchProc::LBFiles_DropObject(const QStringList &localFiles)
{
    addPaths(localFiles);
}

void batchProc::walkStep()
{
    walkScheduled_ = false;
    if (closed_)
        return;
    for (const QString &file : walk_.step(kWalkSliceEntries, kWalkSliceMs))
        addRow(file);
    if (!walk_.done()) {
        walkScheduled_ = true;
        QTimer::singleShot(0, this, &batchProc::walkStep);
    } else {
        emit filesAdded();
    }
}

void batchProc::addRow(const QString &path)
{
    auto *item = new QListWidgetItem(QFileInfo(path).fileName());
    item->setData(kPathRole, path);
    item->setData(kMarkRole, int(Mark::None));
    item->setData(kIdRole, ++nextRowId_);
    LBFiles->addItem(item);
}

bool batchProc::LBFiles_KeyDown(int code)
{
    if (KeyCode(code) == KeyCode::Delete) {
        // Remove from the bottom up so that the indexes still to go stay valid.
        QList<int> rows;
        for (QListWidgetItem *item : LBFiles->selectedItems())
            rows << LBFiles->row(item);
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        for (int row : rows)
            delete LBFiles->takeItem(row);
    }
    return false;
}

bool batchProc::eventFilter(QObject *obj, QEvent *e)
{
    if (obj == LBFiles && e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        const KeyCode code = namedKeyCode(key);
        if (code != KeyCode::None && LBFiles_KeyDown(int(code)))
            return true;
    }
    return QDialog::eventFilter(obj, e);
}

batchProc::Mark batchProc::rowMark(int row) const
{
    const QListWidgetItem *item = LBFiles->item(row);
    return item ? Mark(item->data(kMarkRole).toInt()) : Mark::None;
}

QString batchProc::rowPath(int row) const
{
    const QListWidgetItem *item = LBFiles->item(row);
    return item ? item->data(kPathRole).toString() : QString();
}

// ---- destination -----------------------------------------------------------------------------

bool batchProc::SelectDestination()
{
    QString chosen;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const auto ask = [&] {
        chosen = Dialogs::instance().selectFolder(this, QStringLiteral("Select a Destination"), desktop,
                                                  QStringLiteral("Select"));
    };
    if (!askModal(ask))
        return false;
    if (!chosen.isEmpty())
        DestinationFolder = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
    if (!DestinationFolder.isEmpty()) {
        QString name = QFileInfo(DestinationFolder).fileName();
        if (name.isEmpty())
            name = DestinationFolder;  // the root folder has no name of its own
        STDestination->setText(QStringLiteral("Destination: ") + name);
        return true;
    }
    STDestination->setText(QStringLiteral("Destination: None Selected"));
    return false;
}

void batchProc::PBSelect_Action()
{
    SelectDestination();
}

// ---- buttons ---------------------------------------------------------------------------------

void batchProc::PBProcess_Action()
{
    if (closed_ || running_)
        return;  // one run at a time
    if (DestinationFolder.isEmpty() && !SelectDestination())
        return;
    if (closed_)
        return;
    startRun();
}

void batchProc::PBCancel_Action()
{
    closeSheet();
}

void batchProc::reject()
{
    PBCancel_Action();
}

void batchProc::closeSheet()
{
    if (closed_)
        return;
    closed_ = true;
    running_ = false;
    waitingForRow_ = false;
    pipeline_->cancel();
    walk_.clear();
    QDialog::done(QDialog::Rejected);
    // A question asked from one of this sheet's own steps is still on the stack: the sheet is
    // let go when that step has returned.
    if (inModal_ == 0)
        deleteLater();
}

bool batchProc::askModal(const std::function<void()> &ask)
{
    QPointer<batchProc> self(this);
    ++inModal_;
    ask();
    if (!self)
        return false;
    --inModal_;
    if (closed_) {
        if (inModal_ == 0)
            deleteLater();
        return false;
    }
    return true;
}

// ---- the run ---------------------------------------------------------------------------------

int batchProc::rowHeight() const
{
    int h = LBFiles->count() > 0 ? LBFiles->sizeHintForRow(0) : -1;
    if (h <= 0)
        h = LBFiles->fontMetrics().height() + 4;
    return h;
}

int batchProc::markSize() const
{
    return std::max(1, rowHeight() - 5);
}

QString batchProc::summaryText(int successes, int failures)
{
    return Str(successes) + QStringLiteral(" files processed successfully. ") + QLatin1Char('\n') + Str(failures) +
           QStringLiteral(" files failed to be read.");
}

void batchProc::startRun()
{
    // The marks, made once for the run from the list's current row height.
    const int size = markSize();
    doneMark_ = discMark(size, QColor(0, 200, 0));
    failedMark_ = discMark(size, QColor(200, 0, 0));
    if (LBFiles->count() < 1)
        return;  // nothing to do: the sheet stays as it is
    LBFiles->setIconSize(QSize(size, size));
    PBProcess->setEnabled(false);
    running_ = true;
    index_ = 0;
    rowTaken_ = false;
    successes_ = 0;
    failures_ = 0;
    factor_ = 0.0;
    current_ = nullptr;
    QTimer::singleShot(0, this, &batchProc::runStep);
}

bool batchProc::converting() const
{
    return running_ && (waitingForRow_ || pipeline_->preparing() > 0);
}

void batchProc::runStep()
{
    if (!running_ || closed_)
        return;
    // The end test reads the row count afresh: rows dropped during the run are converted by it,
    // and removing rows can end it early.
    if (index_ >= LBFiles->count()) {
        finishRun();
        return;
    }
    QListWidgetItem *item = LBFiles->item(index_);
    if (!item) {
        finishRun();
        return;
    }
    current_ = item;
    rowTaken_ = true;
    const QString source = item->data(kPathRole).toString();
    if (source.isEmpty() || !QFileInfo::exists(source)) {
        // Gone since it was listed: nothing to write, and the row counts as done.
        qCDebug(lcDialogs).noquote() << "batch: skipped" << source << ": it no longer exists";
        ConvertResult nothing;
        nothing.status = ConvertStatus::Done;
        nothing.factor = factor_;
        emit rowFinished(LBFiles->row(item), source, nothing);
        markRow(current_, Mark::Done);
        ++successes_;
        nextRow();
        return;
    }
    active_ = ActiveRow{item->data(kIdRole).toULongLong(), source, targetFor(source)};
    // This row and the ones after it are prepared while the question below is open.
    planAhead();
    if (closed_)
        return;
    const QString target = active_.target;
    if (QFileInfo::exists(target) && App::instance().warnoverwrite) {
        bool overwrite = false;
        Editor *ed = opener;
        if (!ed) {
            closeSheet();
            return;
        }
        const QString name = QFileInfo(target).fileName();
        if (!askModal([&] { overwrite = ed->verifyOverwrite(name); }))
            return;  // the sheet closed while the question was open
        if (!running_)
            return;
        if (!overwrite) {
            qCDebug(lcDialogs).noquote() << "batch: skipped" << active_.source << ":" << target << "is not to be replaced";
            ConvertResult skipped;
            skipped.status = ConvertStatus::Done;
            skipped.factor = factor_;
            emit rowFinished(current_ ? LBFiles->row(current_) : -1, active_.source, skipped);
            markRow(current_, Mark::Done);
            ++successes_;
            nextRow();
            return;
        }
    }
    fetchRow();
}

QString batchProc::targetFor(const QString &source) const
{
    return QDir(DestinationFolder).filePath(batchTargetName(QFileInfo(source).fileName()));
}

ConvertRequest batchProc::requestFor(const QString &source, const QString &target) const
{
    // The settings as they are now: a change made during the run counts from this row on.
    ConvertRequest req;
    req.source = source;
    req.target = target;
    if (const Editor *ed = opener) {
        req.mode = ed->mode;
        req.scale = ed->scale();
        req.quality = ed->quality;
    }
    req.previousFactor = factor_;
    req.preserveDate = App::instance().preserveDate;
    req.watermark = Editor::currentWatermark();
    return req;
}

void batchProc::planAhead()
{
    if (!opener) {
        closeSheet();
        return;
    }
    std::vector<ConversionPipeline::Row> rows;
    rows.push_back({active_.id, requestFor(active_.source, active_.target)});
    const int count = LBFiles->count();
    for (int i = index_ + 1; i < count && int(rows.size()) < pipeline_->lookahead(); ++i) {
        const QListWidgetItem *item = LBFiles->item(i);
        const QString source = item->data(kPathRole).toString();
        if (!source.isEmpty())
            rows.push_back({item->data(kIdRole).toULongLong(), requestFor(source, targetFor(source))});
    }
    pipeline_->plan(rows);
}

void batchProc::fetchRow()
{
    waitingForRow_ = false;
    if (!running_ || closed_)
        return;
    if (!opener) {
        closeSheet();
        return;
    }
    // Written only when it was prepared with the settings as they are at this moment.
    const ConvertRequest req = requestFor(active_.source, active_.target);
    std::optional<PreparedConversion> prepared = pipeline_->take(active_.id, req);
    if (!prepared) {
        waitingForRow_ = true;  // rowReady brings the run back here
        return;
    }
    rowConverted(pipeline_->commit(req, std::move(*prepared)));
}

void batchProc::rowConverted(const ConvertResult &result)
{
    if (!running_ || closed_)
        return;
    switch (result.status) {
    case ConvertStatus::Done:
        factor_ = result.factor;
        finishRow(result);
        markRow(current_, Mark::Done);
        ++successes_;
        break;
    case ConvertStatus::Unreadable:
        qCDebug(lcDialogs).noquote() << "batch: nothing written for" << active_.source << ": no picture (kestrova.core says why)";
        finishRow(result);
        markRow(current_, Mark::Failed);
        ++failures_;
        break;
    case ConvertStatus::EmptyOutput:
    case ConvertStatus::EncodeFailed:
        // Nothing was written: an empty picture or no JPEG bytes is not a converted file.
        qCDebug(lcDialogs).noquote() << "batch: nothing written for" << active_.source << ": no output picture";
        factor_ = result.factor;
        finishRow(result);
        markRow(current_, Mark::Failed);
        ++failures_;
        break;
    case ConvertStatus::WriteFailed:
        // The run stops at this row: no mark, later rows untouched, Process stays disabled.
        qCWarning(lcDialogs).noquote() << "batch stopped: cannot write" << active_.target << ":" << result.error;
        running_ = false;
        pipeline_->cancel();
        finishRow(result);
        current_ = nullptr;
        if (!askModal([this] { Dialogs::instance().message(this, QStringLiteral("Error Creating File.")); }))
            return;
        emit runStopped();
        return;
    case ConvertStatus::Cancelled:
        return;
    }
    nextRow();
}

void batchProc::finishRow(const ConvertResult &result)
{
    emit rowFinished(current_ ? LBFiles->row(current_) : -1, active_.source, result);
}

void batchProc::nextRow()
{
    current_ = nullptr;
    rowTaken_ = false;
    ++index_;
    QTimer::singleShot(0, this, &batchProc::runStep);
}

void batchProc::finishRun()
{
    running_ = false;
    current_ = nullptr;
    PBProcess->setEnabled(true);
    const int successes = successes_, failures = failures_;
    if (!askModal([&] { Dialogs::instance().message(this, summaryText(successes, failures)); }))
        return;
    emit runFinished(successes, failures);
    closeSheet();
}

void batchProc::markRow(QListWidgetItem *item, Mark mark)
{
    const int row = item ? LBFiles->row(item) : -1;
    if (row < 0)
        return;  // the row was taken out of the list meanwhile
    item->setData(kMarkRole, int(mark));
    item->setIcon(mark == Mark::Done ? doneMark_ : failedMark_);
    if (mark == Mark::Failed) {
        QFont f = item->font();
        f.setItalic(true);
        item->setFont(f);
    }
    emit rowMarked(row);
}

// ---- the editor's Batch Process tool ---------------------------------------------------------

void openBatch(Editor *editor)
{
    if (!editor)
        return;
    auto *sheet = new batchProc(editor);
    sheet->open();
}
