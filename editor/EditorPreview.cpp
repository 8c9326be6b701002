// The preview pipeline: the scale rule, the scaled and compressed pictures with their status
// lines, the three layouts of the preview area, its scroll bars, and the crop selection drawn
// over it.

#include "editor/Editor.h"
#include "editor/StatusText.h"

#include "core/App.h"
#include "core/Render.h"
#include "core/Util.h"
#include "editor/Canvas.h"
#include "editor/ToolLabel.h"
#include "editor/mytext.h"
#include "imaging/Threads.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QtConcurrent>

#include <cmath>

namespace {

const QString kDropText = QStringLiteral("Drop Images, Files or Folders Here.");

// The release rule of the crop selection: normalise negative sizes, then clip to the picture.
void normaliseSelection(int &x, int &y, int &w, int &h, int pictureWidth, int pictureHeight)
{
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (pictureWidth < x + w)
        w = pictureWidth - x;
    if (pictureHeight < y + h)
        h = pictureHeight - y;
}

QRect normalisedSelection(const QRect &s, int pictureWidth, int pictureHeight)
{
    int x = s.x(), y = s.y(), w = s.width(), h = s.height();
    normaliseSelection(x, y, w, h, pictureWidth, pictureHeight);
    return QRect(x, y, w, h);
}

}  // namespace

WatermarkSettings Editor::currentWatermark()
{
    return App::exists() ? App::instance().watermarkSettings() : WatermarkSettings();
}

double Editor::getscale() const
{
    if (original.isNull())
        return 0;
    return scaleFactor(mode, scale(), original.width(), original.height());
}

namespace {

// Renders on a worker: plain values in, a Rendering out. The scaling step is skipped when a
// newer request came meanwhile; the encoding cannot be stopped once it runs.
struct RenderInput {
    quint64 id = 0;
    std::shared_ptr<std::atomic<quint64>> latest;
    bool fromScale = true;
    bool resetScroll = false;
    QImage original;  // fromScale
    double factor = 0;
    WatermarkSettings watermark;
    QImage scaled;    // not fromScale
    int quality = 0;
};

}  // namespace

void Editor::rerender(RenderStage from, ScrollPositions scroll)
{
    const bool reset = scroll == ScrollPositions::Reset;
    const bool pending = renderRequested_ != renderHandled_;
    // While a load runs nothing renders; while the selected entry decodes, its decode renders.
    if (suspendUpdate || !awaitedDecode_.expired()) {
        if (reset) {
            hscroll->setValue(0);
            vscroll->setValue(0);
        }
        UpdatePreview();
        return;
    }
    // A quality change while a new scaled picture is on its way builds on that one.
    if (from == RenderStage::Quality && pending && requestedFromScale_)
        from = RenderStage::Scale;
    // Without a picture there is nothing to show for the entry: no scaled picture, no preview,
    // no size or dimensions, rather than another entry's rendering under other settings.
    if (original.isNull()) {
        supersedeRenderings();
        Rendering none;
        none.key = currentKey();
        none.fromScale = true;
        none.encoded = true;
        none.resetScroll = reset;
        applyRendering(none);
        return;
    }
    const bool fromScale = from == RenderStage::Scale;
    if (!fromScale && scaled.isNull()) {
        UpdatePreview();
        return;
    }
    RenderKey key = currentKey();
    if (!fromScale) {
        key = scaledKey_;
        key.quality = quality;
    }
    // The same values as the rendering shown, or as the one on its way: nothing new to make.
    // The status lines describe the rendering shown again (an export may have written others).
    if (!reset && ((pending && key == requestedKey_) || (!pending && shownValid_ && key == shownKey_))) {
        if (!pending)
            showRenderingLines();
        UpdatePreview();
        return;
    }

    RenderInput in;
    in.id = ++renderRequested_;
    latestRender_->store(in.id);
    in.latest = latestRender_;
    in.fromScale = fromScale;
    in.resetScroll = reset;
    if (fromScale) {
        in.original = original;
        in.factor = getscale();
        in.watermark = currentWatermark();
    } else {
        in.scaled = scaled;
    }
    in.quality = quality;
    requestedKey_ = key;
    requestedFromScale_ = fromScale;
    // Its pictures (the scaled one and the decoded JPEG) are memory a person waits for, held
    // while the rendering is made. It starts once the memory is granted (what is kept for
    // speed gives way first) and a slot is free.
    const QSize out = fromScale ? scaledSize(original.width(), original.height(), in.factor) : scaled.size();
    auto memory = std::make_shared<PictureMemory::Lease>();
    // (Only the decoded JPEG when the scaled picture, counted already, is kept.)
    const qint64 bytes = qint64(std::max(0, out.width())) * std::max(0, out.height()) * 4 * (fromScale ? 2 : 1);
    const quint64 id = in.id;
    renderMemory_.withdraw();  // a rendering waiting for its memory is replaced by this one
    *memory = PictureMemory::instance().ask(
        bytes, PictureMemory::Need::Wanted, this,
        [this, memory, id](PictureMemory::Lease lease) {
            *memory = std::move(lease);
            if (queuedRenderId_ == id)
                startQueuedRender();
        },
        &renderMemory_);
    queuedRenderMemory_ = memory;
    queuedRenderBytes_ = bytes;
    auto work = [in, key, memory]() {
        Rendering r;
        r.id = in.id;
        r.key = key;
        r.fromScale = in.fromScale;
        r.resetScroll = in.resetScroll;
        QImage s = in.scaled;
        if (in.fromScale) {
            s = renderScaled(in.original, in.factor, in.watermark);
            r.scaled = s;
            r.factor = in.factor;
        }
        if (in.latest->load() != in.id) {
            r.superseded = true;
            return r;
        }
        if (s.isNull()) {
            r.encoded = true;  // no output at these values: nothing to show
            return r;
        }
        // A newer request stops the encoding of this one between rows of a large picture.
        const std::shared_ptr<std::atomic<quint64>> latest = in.latest;
        const quint64 id = in.id;
        const Compressed c = renderCompressed(s, in.quality, [latest, id] { return latest->load() != id; });
        if (latest->load() != id) {
            r.superseded = true;
            return r;
        }
        r.encoded = true;
        r.compressed = c.picture;
        r.bytes = c.bytes.size();
        r.jpeg = c.bytes;
        return r;
    };
    // Two renderings at most run at once: a newer request starts beside an older one at once,
    // and further ones wait in a slot of one, the newest replacing the one waiting.
    queuedRender_ = work;
    queuedRenderId_ = in.id;
    startQueuedRender();
    UpdatePreview();  // the layout follows at once; the picture when its rendering arrives
}

void Editor::startQueuedRender()
{
    if (!queuedRender_ || renderMemory_.isActive() || renderJobs_.size() >= 2)
        return;
    auto work = std::move(queuedRender_);
    queuedRender_ = nullptr;
    startRender(queuedRenderId_, std::move(work), std::move(queuedRenderMemory_));
}

void Editor::startRender(quint64 id, std::function<Rendering()> work, std::shared_ptr<PictureMemory::Lease> memory)
{
    std::shared_ptr<QFutureWatcher<Rendering>> w(new QFutureWatcher<Rendering>(),
                                                 [](QFutureWatcher<Rendering> *p) { p->deleteLater(); });
    QFutureWatcher<Rendering> *raw = w.get();
    connect(raw, &QFutureWatcherBase::finished, this, [this, raw] { renderFinished(raw); }, Qt::QueuedConnection);
    w->setFuture(QtConcurrent::run(imaging::workPool(), std::move(work)));
    renderJobs_.push_back({id, std::move(w), std::move(memory)});
}

void Editor::renderFinished(QFutureWatcher<Rendering> *w)
{
    const auto it = std::find_if(renderJobs_.begin(), renderJobs_.end(),
                                 [w](const RenderJob &j) { return j.watcher.get() == w; });
    if (it == renderJobs_.end())
        return;  // dropped
    const Rendering r = w->result();
    // Its memory stays counted until its pictures are shown (and kept with the entry) or dropped.
    const std::shared_ptr<PictureMemory::Lease> memory = std::move(it->memory);
    renderJobs_.erase(it);
    startQueuedRender();
    // Only the newest request's result is shown; an older one is no longer wanted.
    if (r.id != renderRequested_ || r.superseded || closing_) {
        runWaitingCommands();
        return;
    }
    renderHandled_ = r.id;
    // Its pictures are counted from here on by the entry that keeps them, or as shown.
    memory->release();
    applyRendering(r);
    if (prefetchDeferred_ && !renderingPending())
        prefetchNeighbours();
    prepareMemoryAhead();
    runWaitingCommands();
}

void Editor::applyRendering(const Rendering &r)
{
    if (r.fromScale) {
        scaled = r.scaled;
        scaledKey_ = r.key;
        scaledFactor_ = scaled.isNull() ? 0 : r.factor;
    }
    if (r.encoded) {
        compressed = r.compressed;
        shownBytes_ = compressed.isNull() ? 0 : r.bytes;
        shownKey_ = r.key;
        shownValid_ = !compressed.isNull();
        keepShownJpeg(compressed.isNull() ? QByteArray() : r.jpeg);
        ++renderCount_;
        keepRendering();
    }
    if (r.fromScale || r.encoded)
        showRenderingLines();
    if (r.resetScroll) {
        hscroll->setValue(0);
        vscroll->setValue(0);
    }
    UpdatePreview();
    emit previewRendered();
    // A rendering shown without one made on the pool (a kept one, or none) may settle what a
    // waiting command needs.
    wakeWaitingCommands();
}

void Editor::keepShownJpeg(const QByteArray &jpeg)
{
    shownJpeg_ = jpeg;
    shownJpegMemory_.release();
    if (!jpeg.isEmpty()) {
        // Made already: counted at once.
        shownJpegMemory_ = PictureMemory::instance().take(jpeg.size());
        shownJpegMemory_.settle();
    }
}

void Editor::showRenderingLines()
{
    // Empty lines when there is no picture to describe.
    dimensioninfo->update(scaled.isNull() ? QString() : dimensionText(scaled.width(), scaled.height()));
    sizeinfo->update(compressed.isNull() ? QString() : fileSizeText(shownBytes_));
}

void Editor::supersedeRenderings()
{
    latestRender_->store(++renderRequested_);
    renderHandled_ = renderRequested_;
    queuedRender_ = nullptr;
    queuedRenderMemory_.reset();
    renderMemory_.withdraw();
}

Editor::RenderKey Editor::currentKey() const
{
    RenderKey k;
    k.original = original.cacheKey();
    k.mode = mode;
    k.scale = scale();
    k.quality = quality;
    const WatermarkSettings wm = currentWatermark();
    k.watermark = wm.enabled && !wm.image.isNull();
    if (k.watermark) {
        k.watermarkImage = wm.image.cacheKey();
        k.halign = wm.halign;
        k.valign = wm.valign;
    }
    return k;
}

void Editor::showPicture(const QImage &pic)
{
    awaitedDecode_.reset();
    original = pic;
    rerender(RenderStage::Scale);
}

void Editor::clearPictures()
{
    awaitedDecode_.reset();
    supersedeRenderings();
    original = QImage();
    scaled = QImage();
    scaledFactor_ = 0;
    compressed = QImage();
    shownValid_ = false;
    keepShownJpeg(QByteArray());
    kept_.clear();
    wakeWaitingCommands();
    UpdatePreview();
}

bool Editor::renderingPending() const
{
    return renderRequested_ != renderHandled_ || !awaitedDecode_.expired();
}

bool Editor::idle() const
{
    return !renderingPending() && renderJobs_.empty() && commands_.empty() && !exportsPending() && copiesPending_ == 0;
}

void Editor::UpdatePreview()
{
    // Setting a scroll bar below raises its value change, which asks for this very pass again;
    // the outer pass already reads the new values, so a nested pass is not run.
    countShownPictures();
    if (inUpdatePreview_)
        return;
    inUpdatePreview_ = true;
    const bool dropZone = images.empty() && compressed.isNull();
    preview = dropZone ? dropZoneLayout() : pictureLayout();
    Canvas1->repaint();
    inUpdatePreview_ = false;
}

QImage Editor::dropZoneLayout()
{
    imagelistCanvas->hide();
    Canvas1->setGeometry(0, Canvas1->y(), windowWidth(), Canvas1->height());
    const int W = std::max(1, Canvas1->width());
    const int H = std::max(1, Canvas1->height());
    QImage buffer(W, H, QImage::Format_ARGB32_Premultiplied);
    buffer.fill(Qt::transparent);
    sizeinfo->hide();
    dimensioninfo->hide();
    hscroll->setMaximum(0);
    vscroll->setMaximum(0);
    hscroll->hide();
    vscroll->hide();
    BevelButton1->hide();
    BevelButton2->hide();
    ToolExport->setEnabled(false);
    ToolExportAll->setEnabled(false);
    ToolRotate->setEnabled(false);
    ToolCrop->setEnabled(false);
    ScrollBar1->hide();

    QPainter g(&buffer);
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    QFont f = g.font();
    f.setPixelSize(18);
    g.setFont(f);
    const double sw = QFontMetricsF(f).horizontalAdvance(kDropText);
    QPainterPath label;
    label.addRoundedRect(QRectF(Int(W / 2.0 - sw / 2 - 5), Int(H / 2.0 - 48), Int(sw + 10), 24), 7, 7);
    g.fillPath(label, QColor(100, 100, 100));
    g.setPen(QColor(255, 255, 255));
    g.drawText(Int(W / 2.0 - sw / 2), Int(H / 2.0 - 30), kDropText);
    // The frame of the other layouts stays invisible here: the buffer is transparent at its edge.
    return buffer;
}

QImage Editor::pictureLayout()
{
    const int ww = windowWidth();
    const int wh = windowHeight();
    sizeinfo->show();
    dimensioninfo->show();
    ToolExport->setEnabled(true);
    ToolExportAll->setEnabled(true);
    ToolRotate->setEnabled(true);
    const bool list = images.size() > 1;
    const int left = list ? 156 : 0;
    imagelistCanvas->setVisible(list);
    BevelButton1->setVisible(list);
    BevelButton2->setVisible(list);
    ScrollBar1->setVisible(list);

    // Entries without a rendering (nothing decoded yet, or an encoder failure) show no picture.
    const int w = compressed.isNull() ? 0 : compressed.width();
    const int h = compressed.isNull() ? 0 : compressed.height();

    // Which scroll bars the picture needs. Each takes room from the other direction (16
    // pixels of width for the vertical bar, 15 of height for the horizontal one), so the
    // buffer is made at the size the canvas keeps, and the scroll ranges reach the picture's
    // last column and row.
    bool needH = false, needV = false;
    for (int pass = 0; pass < 2; ++pass) {
        needH = w > ww - left - (needV ? 16 : 0);
        needV = h > wh - (needH ? 65 : 50);
    }
    const int W = std::max(1, ww - left - (needV ? 16 : 0));
    const int H = std::max(1, wh - (needH ? 65 : 50));
    Canvas1->setGeometry(left, Canvas1->y(), W, H);
    hscroll->setGeometry(left, hscroll->y(), W, hscroll->height());
    QImage buffer = newPicture(W, H);
    if (!buffer.isNull() && list)
        buffer.fill(QColor(180, 180, 180));

    // A value that the new picture no longer allows drops to the new maximum; the others stay.
    hscroll->setValue(Int(std::min<double>(w - W, hscroll->value())));
    hscroll->setMaximum(Int(std::max(w - W, 0)));
    vscroll->setValue(Int(std::min<double>(h - H, vscroll->value())));
    vscroll->setMaximum(Int(std::max(h - H, 0)));
    hscroll->setVisible(hscroll->maximum() > 0);
    vscroll->setVisible(vscroll->maximum() > 0);

    if (!compressed.isNull() && !buffer.isNull()) {
        Xoff = Int(std::max(0.0, (W - w) / 2.0));
        yoff = Int(std::max(0.0, (H - h) / 2.0));
        QPainter g(&buffer);
        const QPoint at(Xoff - hscroll->value(), yoff - vscroll->value());
        g.drawImage(at, compressed);
        // The overlay is made for the part of the picture the buffer shows, not the whole.
        paintSelection(g, at, QRect(-at, buffer.size()).intersected(compressed.rect()));
    }
    if (!buffer.isNull()) {
        QPainter g(&buffer);
        g.setPen(QColor(120, 120, 120));
        g.setBrush(Qt::NoBrush);
        g.drawRect(0, 0, W - 1, H - 1);
    }
    return buffer;
}

void Editor::Canvas1_Paint(QPainter &g)
{
    if (!preview.isNull())
        g.drawImage(0, 0, preview);
}

bool Editor::Canvas1_MouseWheel(int, int, int, int deltaY)
{
    vscroll->setValue(Int(vscroll->value() + deltaY * (vscroll->maximum() / 50.0)));
    return true;
}

void Editor::vscroll_ValueChanged() { UpdatePreview(); }
void Editor::hscroll_ValueChanged() { UpdatePreview(); }

// ---- crop selection ------------------------------------------------------------------------

// Presses, drags and the overlay map with the factor of the scaled picture on view, the one
// the user points at, even while a rendering at other values is on its way.
bool Editor::Canvas1_MouseDown(int x, int y)
{
    const double f = scaledFactor_;
    if (scaled.isNull() || !(f > 0))
        return false;
    const double px = (x + hscroll->value() - Xoff) / f;
    const double py = (y + vscroll->value() - yoff) / f;
    sel.moveTopLeft(QPoint(Int(std::max(0.0, px)), Int(std::max(0.0, py))));  // the size stays
    return true;
}

void Editor::Canvas1_MouseDrag(int x, int y)
{
    const double f = scaledFactor_;
    if (!(f > 0))
        return;
    const double px = (x + hscroll->value() - Xoff) / f;
    const double py = (y + vscroll->value() - yoff) / f;
    sel.setWidth(Int(px - sel.x()));
    sel.setHeight(Int(py - sel.y()));
    UpdatePreview();
}

void Editor::Canvas1_MouseUp(int, int)
{
    sel = normalisedSelection(sel, original.width(), original.height());
    ToolCrop->setEnabled(selectionShows());
    UpdatePreview();
}

std::optional<QRect> Editor::scaledSelection() const
{
    if (suspendUpdate || scaled.isNull())
        return std::nullopt;
    const double f = scaledFactor_;
    if (!(f > 0))
        return std::nullopt;  // no scale to map the rectangle with
    const QRect s = normalisedSelection(sel, original.width(), original.height());
    if (s.width() < 1 || s.height() < 1)
        return std::nullopt;
    return QRect(Int(s.x() * f), Int(s.y() * f), Int(s.width() * f), Int(s.height() * f));
}

namespace {

// The part of the selection overlay at `visible` (in pixels of the scaled picture) for the
// selection r: black at the mask's grey 160, partly transparent, darkening what lies under it,
// with a hole and a white frame at r.
QImage selectionMask(const QRect &visible, const QRect &r)
{
    QImage pic(visible.size(), QImage::Format_ARGB32);
    if (pic.isNull())
        return QImage();
    pic.fill(qRgba(0, 0, 0, 255 - 160));
    QPainter p(&pic);
    p.translate(-visible.topLeft());
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, Qt::transparent);
    p.setPen(QColor(255, 255, 255));
    p.setBrush(Qt::NoBrush);
    if (r.width() > 0 && r.height() > 0)
        p.drawRect(r.adjusted(0, 0, -1, -1));
    return pic;
}

}  // namespace

void Editor::paintSelection(QPainter &g, QPoint at, const QRect &visible) const
{
    if (visible.isEmpty())
        return;
    if (const auto r = scaledSelection()) {
        const QImage pic = selectionMask(visible, *r);
        if (!pic.isNull())
            g.drawImage(at + visible.topLeft(), pic);
    }
}

bool Editor::selectionShows() const
{
    return scaledSelection().has_value();
}

QImage Editor::RenderSelection() const
{
    const auto r = scaledSelection();
    return r ? selectionMask(scaled.rect(), *r) : QImage();
}
