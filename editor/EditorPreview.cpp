// The preview pipeline: the scale rule, the scaled and compressed pictures with their status
// lines, the three layouts of the preview area, its scroll bars, and the crop selection drawn
// over it.

#include "editor/Editor.h"

#include "core/App.h"
#include "core/Render.h"
#include "core/Util.h"
#include "editor/Canvas.h"
#include "editor/ToolLabel.h"
#include "editor/mytext.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>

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

void Editor::renderScaledStep()
{
    if (suspendUpdate || original.isNull())
        return;
    scaled = renderScaled(original, getscale(), currentWatermark());
    if (!scaled.isNull())
        dimensioninfo->update(dimensionText(scaled.width(), scaled.height()));
}

void Editor::renderCompressedStep()
{
    if (suspendUpdate || scaled.isNull())
        return;
    Compressed c = renderCompressed(scaled, quality);
    compressed = c.picture;
    ++renderCount_;
    sizeinfo->update(fileSizeText(c.bytes.size()));
}

void Editor::rerender(RenderStage from, ScrollPositions scroll)
{
    if (from == RenderStage::Scale)
        renderScaledStep();
    renderCompressedStep();
    if (scroll == ScrollPositions::Reset) {
        hscroll->setValue(0);
        vscroll->setValue(0);
    }
    UpdatePreview();
}

void Editor::showPicture(const QImage &pic)
{
    original = pic;
    rerender(RenderStage::Scale);
}

void Editor::clearPictures()
{
    original = QImage();
    scaled = QImage();
    compressed = QImage();
    UpdatePreview();
}

void Editor::waitForRendering() {}

bool Editor::renderingPending() const { return false; }

void Editor::UpdatePreview()
{
    // Setting a scroll bar below raises its value change, which asks for this very pass again;
    // the outer pass already reads the new values, so a nested pass is not run.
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
        const QImage overlay = RenderSelection();
        Xoff = Int(std::max(0.0, (W - w) / 2.0));
        yoff = Int(std::max(0.0, (H - h) / 2.0));
        QPainter g(&buffer);
        const QPoint at(Xoff - hscroll->value(), yoff - vscroll->value());
        g.drawImage(at, compressed);
        if (!overlay.isNull())
            g.drawImage(at, overlay);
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

bool Editor::Canvas1_MouseDown(int x, int y)
{
    const double f = getscale();
    if (scaled.isNull() || !(f > 0))
        return false;
    const double px = (x + hscroll->value() - Xoff) / f;
    const double py = (y + vscroll->value() - yoff) / f;
    sel[0] = Int(std::max(0.0, px));
    sel[1] = Int(std::max(0.0, py));
    return true;
}

void Editor::Canvas1_MouseDrag(int x, int y)
{
    const double f = getscale();
    if (!(f > 0))
        return;
    const double px = (x + hscroll->value() - Xoff) / f;
    const double py = (y + vscroll->value() - yoff) / f;
    sel[2] = Int(px - sel[0]);
    sel[3] = Int(py - sel[1]);
    UpdatePreview();
}

void Editor::Canvas1_MouseUp(int, int)
{
    normaliseSelection(sel[0], sel[1], sel[2], sel[3], original.width(), original.height());
    ToolCrop->setEnabled(!RenderSelection().isNull());
    UpdatePreview();
}

QImage Editor::RenderSelection() const
{
    if (suspendUpdate || scaled.isNull())
        return QImage();
    const double f = getscale();
    if (!(f > 0))
        return QImage();  // no scale to map the rectangle with
    int a = sel[0], b = sel[1], c = sel[2], d = sel[3];
    normaliseSelection(a, b, c, d, original.width(), original.height());
    if (c < 1 || d < 1)
        return QImage();
    QImage pic(scaled.width(), scaled.height(), QImage::Format_ARGB32);
    if (pic.isNull())
        return QImage();
    // Black at the mask's grey 160: partly transparent, darkening what lies under it.
    pic.fill(qRgba(0, 0, 0, 255 - 160));
    const QRect r(Int(a * f), Int(b * f), Int(c * f), Int(d * f));
    QPainter g(&pic);
    g.setCompositionMode(QPainter::CompositionMode_Source);
    g.fillRect(r, Qt::transparent);
    g.setPen(QColor(255, 255, 255));
    g.setBrush(Qt::NoBrush);
    if (r.width() > 0 && r.height() > 0)
        g.drawRect(r.adjusted(0, 0, -1, -1));
    return pic;
}
