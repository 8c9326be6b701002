// The image commands: rotate, crop, mirror, invert, black and white, copy and paste, and the
// one undo step.
//
// Every command that changes a picture gives the entry its new picture (the entry then holds
// it itself and no longer reads its source file), keeps the picture it replaced as the undo
// picture together with the entry's index, and renders the preview again. Undo exchanges the
// two, so that a second Undo applies the change again.

#include "editor/Editor.h"
#include "editor/Logging.h"

#include "core/Util.h"
#include "editor/ToolLabel.h"
#include "imaging/Imaging.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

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

// Replaces the selected entry's picture by make(its picture), keeping the entry's name and
// creation date. Nothing happens without a selected entry, when the entry's picture cannot be
// read any more, or when no new picture comes out.
void Editor::changeSelected(const std::function<QImage(const QImage &)> &make)
{
    waitForRendering();
    if (!isEntry(*this, selected))
        return;
    pictureItem &item = *images[size_t(selected)];
    const QImage before = item.image();
    if (before.isNull())
        return;
    const QImage after = make(before);
    if (after.isNull())
        return;
    if (!item.init(after, item.name, item.creationDate, QString()))
        return;
    // The undo picture is the picture this entry just gave up. It is normally the working
    // picture as well; while a load runs the two can differ, and Undo must give the entry back
    // its own picture.
    keepUndo(before, selected);
    original = item.image();
    renderAll(*this);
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
    waitForRendering();  // the selection is drawn on the working picture's rendering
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
    waitForRendering();
    if (uncrop.isNull() || !isEntry(*this, undoselcted))
        return false;
    pictureItem &entry = *images[size_t(undoselcted)];
    const QImage before = entry.image();
    if (before.isNull())
        return false;  // the entry's picture cannot be read: no exchange is possible
    if (!entry.init(uncrop, entry.name, entry.creationDate, QString()))
        return false;
    uncrop = before;
    if (isEntry(*this, selected))
        showSelected();
    else
        rerender(RenderStage::Scale);
    UpdateImageList();
    update();
    return false;
}

bool Editor::_EditCopy_Action()
{
    waitForRendering();
    if (!scaled.isNull())
        QGuiApplication::clipboard()->setImage(scaled);
    return false;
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
