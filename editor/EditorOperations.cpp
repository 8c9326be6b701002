// The image commands: rotate, crop, mirror, invert, black and white, copy and paste, and the
// one undo step.
//
// Every command that changes a picture gives the entry its new picture (the entry then holds
// it itself and no longer reads its source file), keeps the picture it replaced as the undo
// picture together with the entry's index, and renders the preview again when the entry is
// the one shown (else only its thumbnail changes). Undo exchanges the two, so that a second
// Undo applies the change again.
//
// A command is bound, when the user gives it, to the entry it was given for (and Crop to its
// rectangle, Export to its target). It never waits on the GUI thread: when its entry's picture
// is still on its way, it waits in the editor's line, behind the commands given before it,
// and runs on that entry when the picture arrives, whatever is selected by then. The window
// goes on taking the user's input meanwhile.

#include "editor/Editor.h"
#include "editor/Logging.h"

#include "core/Render.h"
#include "core/Util.h"
#include "editor/ToolLabel.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent>

#include <cmath>

#include <functional>

namespace {

bool isEntry(const Editor &e, int index) { return index >= 0 && index < int(e.images.size()); }

}  // namespace

// ---- the undo slot -------------------------------------------------------------------------------

void Editor::keepUndo(const QImage &before, int entry)
{
    uncrop = before;
    undoselcted = entry;
}

void Editor::entryRemoved(int index)
{
    if (index == undoselcted)
        uncrop = QImage();
    else if (index < undoselcted)
        --undoselcted;
}

// ---- the line of commands ----------------------------------------------------------------------

int Editor::indexOf(const std::shared_ptr<pictureItem> &entry) const
{
    if (!entry)
        return -1;
    const auto it = std::find(images.begin(), images.end(), entry);
    return it == images.end() ? -1 : int(it - images.begin());
}

bool Editor::isSelected(const std::shared_ptr<pictureItem> &entry) const
{
    return entry && isEntry(*this, selected) && images[size_t(selected)] == entry;
}

bool Editor::waitedForByCommand(const std::shared_ptr<pictureItem> &entry) const
{
    if (!entry)
        return false;
    return std::any_of(commands_.begin(), commands_.end(), [&](const WaitingCommand &c) {
        return c.needs != CommandNeeds::Nothing && c.entry.lock() == entry;
    });
}

bool Editor::commandReady(CommandNeeds needs, const std::shared_ptr<pictureItem> &entry)
{
    switch (needs) {
    case CommandNeeds::Nothing:
        return true;
    case CommandNeeds::Picture:
        return pictureAtHand(entry);
    case CommandNeeds::Rendering:
        return pictureAtHand(entry) && !(isSelected(entry) && renderingPending());
    }
    return true;
}

void Editor::giveCommand(const std::shared_ptr<pictureItem> &entry, CommandNeeds needs, Command run)
{
    if (closing_)
        return;
    WaitingCommand c;
    c.entry = entry;
    c.bound = bool(entry);
    c.needs = needs;
    c.run = std::move(run);
    commands_.push_back(std::move(c));
    // Its entry's picture is kept, and waited for, from now on, wherever the selection goes.
    if (entry && needs != CommandNeeds::Nothing)
        markKeptNeeds();
    runWaitingCommands();
    if (!commands_.empty())
        qCDebug(lcEditor).noquote() << "a command for" << (entry ? entry->name : QStringLiteral("no entry")) << "waits:"
                                    << commands_.size() << "in line";
}

void Editor::wakeWaitingCommands()
{
    if (!commands_.empty())
        QMetaObject::invokeMethod(this, &Editor::runWaitingCommands, Qt::QueuedConnection);
}

void Editor::runWaitingCommands()
{
    if (runningCommands_)
        return;  // the run under way goes on (a command's question runs the event loop)
    const QPointer<Editor> self(this);
    runningCommands_ = true;
    bool ran = false;
    while (!commands_.empty() && !closing_) {
        WaitingCommand &front = commands_.front();
        const std::shared_ptr<pictureItem> entry = front.entry.lock();
        if (front.bound && indexOf(entry) < 0) {
            commands_.pop_front();  // its entry was removed: the command goes with it
            continue;
        }
        if (!commandReady(front.needs, entry))
            break;  // the decode or rendering it waits for brings the run back here
        const Command run = std::move(front.run);
        commands_.pop_front();
        qCDebug(lcEditor).noquote() << "a command runs for" << (entry ? entry->name : QStringLiteral("no entry"));
        run(entry);
        ran = true;
        if (!self)
            return;  // a question the command asked outlived the window
    }
    runningCommands_ = false;
    // The pictures kept for the commands that ran follow the usual rule again (once a load
    // running meanwhile has ended, for what is dropped).
    if (ran && !closing_) {
        if (suspendUpdate)
            markKeptNeeds();
        else
            dropKeptPictures();
    }
}

void Editor::entriesRemoved()
{
    std::erase_if(commands_, [this](const WaitingCommand &c) { return c.bound && indexOf(c.entry.lock()) < 0; });
    dropKept([this](const KeptPicture &k) { return indexOf(k.item.lock()) < 0; });
    markKeptNeeds();
    wakeWaitingCommands();  // a command behind one that went may be ready now
}

// ---- the picture commands ------------------------------------------------------------------------

// Replaces entry's picture by make(its picture), keeping the entry's name and creation date.
// Nothing happens when the entry's picture cannot be read, or when no new picture comes out.
void Editor::changeEntry(const std::shared_ptr<pictureItem> &entry, const std::function<QImage(const QImage &)> &make)
{
    // The picture decoded for the entry, which the window keeps for it, rather than a second decode.
    const QImage before = entryPicture(indexOf(entry));
    if (before.isNull())
        return;
    const QImage after = make(before);
    if (after.isNull())
        return;
    applyChange(entry, before, after, entry->creationDate);
}

void Editor::applyChange(const std::shared_ptr<pictureItem> &entry, const QImage &before, const QImage &after,
                         const FileDate &date)
{
    const int index = indexOf(entry);
    if (index < 0 || !entry->init(after, entry->name, date, QString()))
        return;
    // The undo picture is the picture this entry just gave up, whichever entry is shown.
    keepUndo(before, index);
    forgetKeptPicture(entry);
    if (isSelected(entry))
        showSelected();  // its new picture, rendered from the scale
    UpdateImageList();
}

// Binds a picture command to the selected entry.
void Editor::changeSelected(const std::function<QImage(const QImage &)> &make)
{
    if (!isEntry(*this, selected))
        return;
    giveCommand(images[size_t(selected)], CommandNeeds::Picture,
                [this, make](const std::shared_ptr<pictureItem> &entry) { changeEntry(entry, make); });
}

// ---- the tool labels ---------------------------------------------------------------------------

void Editor::ToolRotate_Clicked(QAction *item)
{
    if (!item)
        return;  // the menu was dismissed
    const QString text = item->text();
    if (text == QLatin1String("Right"))
        changeSelected([](const QImage &p) { return imaging::rotateRight(p); });
    else if (text == QLatin1String("Left"))
        changeSelected([](const QImage &p) { return imaging::rotateLeft(p); });
}

void Editor::ToolCrop_Clicked(QAction *)
{
    if (!isEntry(*this, selected))
        return;
    // The rectangle as drawn now, in pixels of the picture: the crop cuts it whenever it runs,
    // and the selection is empty from here on (a new one may be drawn meanwhile).
    const QRect want = sel;
    if (want.width() < 1 || want.height() < 1)
        return;  // an empty selection
    sel.setSize(QSize(0, 0));
    ToolCrop->setEnabled(false);
    UpdatePreview();
    giveCommand(images[size_t(selected)], CommandNeeds::Picture,
                [this, want](const std::shared_ptr<pictureItem> &entry) { cropEntry(entry, want); });
}

void Editor::cropEntry(const std::shared_ptr<pictureItem> &entry, const QRect &want)
{
    const QImage before = entryPicture(indexOf(entry));
    if (before.isNull())
        return;
    // The rectangle is cut one to one; whatever of it lies outside the picture (a selection
    // drawn on a larger entry) stays white.
    QImage cut = newPicture(want.width(), want.height());
    if (cut.isNull())
        return;
    const QRect inside = want.intersected(before.rect());
    if (!inside.isEmpty()) {
        QPainter g(&cut);
        g.drawImage(inside.topLeft() - want.topLeft(), before, inside);
    }
    applyChange(entry, before, cut, QDateTime::currentDateTime());
}

// ---- the Edit menu -----------------------------------------------------------------------------

bool Editor::_EditUndo_Action()
{
    // On the undo slot as it stands when its turn comes: after the commands given before it.
    giveCommand(nullptr, CommandNeeds::Nothing, [this](const std::shared_ptr<pictureItem> &) { undo(); });
    return false;
}

void Editor::undo()
{
    if (uncrop.isNull() || !isEntry(*this, undoselcted))
        return;
    const std::shared_ptr<pictureItem> entry = images[size_t(undoselcted)];
    const QImage before = entry->image();
    if (before.isNull())
        return;  // the entry's picture cannot be read: no exchange is possible
    if (!entry->init(uncrop, entry->name, entry->creationDate, QString()))
        return;
    uncrop = before;
    forgetKeptPicture(entry);
    // The preview changes only when the undo entry is the one shown.
    if (isSelected(entry))
        showSelected();
    UpdateImageList();
    update();
}

bool Editor::_EditCopy_Action()
{
    if (!isEntry(*this, selected)) {
        copyEntry(nullptr);
        return false;
    }
    giveCommand(images[size_t(selected)], CommandNeeds::Rendering,
                [this](const std::shared_ptr<pictureItem> &entry) { copyEntry(entry); });
    return false;
}

// The entry's picture at the output size, watermarked: the preview's scaled picture when the
// entry is the one shown, else made on the pool from its picture with the window's values (the
// entry the user chose Copy for, not whatever is selected when the command's turn comes). The
// clipboard gets the last Copy given.
void Editor::copyEntry(const std::shared_ptr<pictureItem> &entry)
{
    const quint64 id = ++copySerial_;
    if (!entry || isSelected(entry)) {
        if (!scaled.isNull())
            QGuiApplication::clipboard()->setImage(scaled);
        return;
    }
    const QImage picture = entryPicture(indexOf(entry));
    if (picture.isNull())
        return;
    const double factor = scaleFactor(mode, scale(), picture.width(), picture.height());
    const WatermarkSettings wm = currentWatermark();
    // Counted from now until the result is handled: a command needs it now.
    const auto memory = std::make_shared<PictureMemory::Lease>(PictureMemory::instance().take(
        qint64(std::ceil(picture.width() * factor)) * qint64(std::ceil(picture.height() * factor)) * 4));
    auto *watcher = new QFutureWatcher<QImage>(this);
    ++copiesPending_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id, memory] {
        --copiesPending_;
        const QImage out = watcher->result();
        watcher->deleteLater();
        if (id == copySerial_ && !out.isNull())
            QGuiApplication::clipboard()->setImage(out);
        memory->release();
    });
    watcher->setFuture(QtConcurrent::run(imaging::workPool(), [picture, factor, wm] { return ::renderScaled(picture, factor, wm); }));
}

bool Editor::_EditPaste_Action()
{
    QImage pic = QGuiApplication::clipboard()->image();
    if (pic.isNull() || pic.width() < 1 || pic.height() < 1) {
        qCDebug(lcEditor) << "paste: the clipboard holds no picture";
        return false;
    }
    pic = pic.convertToFormat(pic.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pic.isNull())
        return false;
    showPicture(pic);
    add(pic, QStringLiteral("Clipping"), QDateTime::currentDateTime(), QString());
    return false;
}

// ---- the Image menu ----------------------------------------------------------------------------

bool Editor::_ImageMirrorHorizontal_Action()
{
    changeSelected([](const QImage &p) { return imaging::mirrorHorizontal(p); });
    return false;
}

bool Editor::_ImageMirrorVertical_Action()
{
    changeSelected([](const QImage &p) { return imaging::mirrorVertical(p); });
    return false;
}

bool Editor::_ImageInvert_Action()
{
    changeSelected([](const QImage &p) { return imaging::invert(p, 0, 0, p.width(), p.height()); });
    return false;
}

bool Editor::_ImageBlackandWhite_Action()
{
    changeSelected([](const QImage &p) {
        return imaging::tint(p, QColor(127, 127, 127), QColor(255, 255, 255));
    });
    return false;
}
