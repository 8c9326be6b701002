// The image commands: rotate, crop, mirror, invert, black and white, copy and paste, and the
// one undo step.
//
// Every command that changes a picture gives the entry its new picture (the entry then holds
// it itself and no longer reads its source file), keeps the picture it replaced as the undo
// picture together with the entry's index, and renders the preview again. Undo exchanges the
// two, so that a second Undo applies the change again.
//
// A command that needs the selected entry's picture or its rendering never waits for it on the
// GUI thread: while the entry's decode or rendering is on its way, the command waits in order
// (whenSettled) and runs when it arrives, the window's input held back until then.

#include "editor/Editor.h"
#include "editor/Logging.h"

#include "editor/InputHold.h"

#include "core/Util.h"
#include "editor/ToolLabel.h"
#include "imaging/Imaging.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>

#include <functional>

namespace {

bool isEntry(const Editor &e, int index) { return index >= 0 && index < int(e.images.size()); }

void renderAll(Editor &e)
{
    e.rerender(Editor::RenderStage::Scale);
    e.UpdateImageList();
}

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

// ---- commands waiting for the picture they need ------------------------------------------------

bool Editor::settledFor(const std::shared_ptr<pictureItem> &entry) const
{
    if (renderingPending())
        return false;
    if (!entry)
        return true;
    const int k = keptIndex(entry);
    return k < 0 || !kept_[size_t(k)].watcher;
}

void Editor::whenSettled(std::function<void()> command, std::shared_ptr<pictureItem> entry)
{
    if (closing_)
        return;
    // Inside a run of waiting commands, the command in progress is at the front of the line.
    if ((commands_.empty() || runningCommands_) && settledFor(entry)) {
        command();
        return;
    }
    WaitingCommand c;
    c.entry = entry;
    c.run = std::move(command);
    if (runningCommands_)
        commands_.push_front(std::move(c));
    else
        commands_.push_back(std::move(c));
    inputHold_->hold();  // what the user does next acts after it
}

void Editor::wakeWaitingCommands()
{
    if (!commands_.empty())
        QMetaObject::invokeMethod(this, &Editor::runWaitingCommands, Qt::QueuedConnection);
}

void Editor::runWaitingCommands()
{
    if (runningCommands_)
        return;  // the run under way goes on
    const QPointer<Editor> self(this);
    runningCommands_ = true;
    while (!commands_.empty() && !closing_) {
        const WaitingCommand &front = commands_.front();
        const std::shared_ptr<pictureItem> entry = front.entry.lock();
        if (!settledFor(entry))
            break;  // the next decode or rendering brings the run back here
        const std::function<void()> run = std::move(commands_.front().run);
        commands_.pop_front();
        run();
        if (!self)
            return;  // a question the command asked outlived the window
    }
    runningCommands_ = false;
    if (commands_.empty())
        inputHold_->release();
}

// ---- the picture commands ------------------------------------------------------------------------

// Replaces the selected entry's picture by make(its picture), keeping the entry's name and
// creation date. Nothing happens without a selected entry, when the entry's picture cannot be
// read any more, or when no new picture comes out.
void Editor::changeSelected(const std::function<QImage(const QImage &)> &make)
{
    whenSettled([this, make] {
        if (!isEntry(*this, selected))
            return;
        pictureItem &item = *images[size_t(selected)];
        // The picture decoded for the entry, when the window holds it, rather than a second decode.
        const QImage before = entryPicture(selected);
        if (before.isNull())
            return;
        const QImage after = make(before);
        if (after.isNull())
            return;
        if (!item.init(after, item.name, item.creationDate, QString()))
            return;
        // The undo picture is the picture this entry just gave up. It is normally the working
        // picture as well; while a load runs the two can differ, and Undo must give the entry
        // back its own picture.
        keepUndo(before, selected);
        original = item.image();
        renderAll(*this);
    });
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
    whenSettled([this] { cropSelected(); });  // the selection is drawn on the working picture's rendering
}

void Editor::cropSelected()
{
    if (!isEntry(*this, selected) || original.isNull())
        return;
    const QRect want = sel;
    if (want.width() < 1 || want.height() < 1)
        return;  // an empty selection
    // The rectangle is cut one to one; whatever of it lies outside the working picture (a
    // selection drawn on a larger entry) stays white.
    QImage cut = newPicture(want.width(), want.height());
    if (cut.isNull())
        return;
    const QRect inside = want.intersected(original.rect());
    if (!inside.isEmpty()) {
        QPainter g(&cut);
        g.drawImage(inside.topLeft() - want.topLeft(), original, inside);
    }
    pictureItem &entry = *images[size_t(selected)];
    if (!entry.init(cut, entry.name, QDateTime::currentDateTime(), QString()))
        return;
    keepUndo(original, selected);
    original = cut;
    sel.setSize(QSize(0, 0));
    ToolCrop->setEnabled(false);
    renderAll(*this);
}

// ---- the Edit menu -----------------------------------------------------------------------------

bool Editor::_EditUndo_Action()
{
    whenSettled([this] { undo(); });
    return false;
}

void Editor::undo()
{
    if (uncrop.isNull() || !isEntry(*this, undoselcted))
        return;
    pictureItem &entry = *images[size_t(undoselcted)];
    const QImage before = entry.image();
    if (before.isNull())
        return;  // the entry's picture cannot be read: no exchange is possible
    if (!entry.init(uncrop, entry.name, entry.creationDate, QString()))
        return;
    uncrop = before;
    if (isEntry(*this, selected))
        showSelected();
    else
        rerender(RenderStage::Scale);
    UpdateImageList();
    update();
}

bool Editor::_EditCopy_Action()
{
    whenSettled([this] { copyRendering(); });
    return false;
}

void Editor::copyRendering()
{
    if (!scaled.isNull())
        QGuiApplication::clipboard()->setImage(scaled);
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
