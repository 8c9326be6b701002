#include "App.h"

#include "Dialogs.h"
#include "Preferences.h"
#include "Util.h"
#include "imaging/Imaging.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- EditorBase ------------------------------------------------------------------------------

EditorBase::EditorBase(QWidget *parent) : QMainWindow(parent)
{
    if (App::exists())
        App::instance().editorOpened(this);
}

EditorBase::~EditorBase()
{
    if (App::exists())
        App::instance().editorClosed(this);
}

void EditorBase::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && App::exists())
        App::instance().editorActivated(this);
}

bool EditorBase::event(QEvent *event)
{
    const bool result = QMainWindow::event(event);
    if (App::exists()) {
        if (event->type() == QEvent::Close && event->isAccepted())
            App::instance().editorClosed(this);
        else if (event->type() == QEvent::Show)
            App::instance().editorOpened(this);  // a window shown again after a close
    }
    return result;
}

// ---- App -------------------------------------------------------------------------------------

namespace {
App *g_app = nullptr;
}

App::App()
{
    g_app = this;
}

App::~App()
{
    if (g_app == this)
        g_app = nullptr;
}

App &App::instance()
{
    Q_ASSERT(g_app);
    return *g_app;
}

bool App::exists()
{
    return g_app != nullptr;
}

App::Settings App::current() const
{
    Settings s;
    s.mode = mode;
    s.scale = scale();
    s.quality = quality;
    s.preserveDate = preserveDate;
    s.warnoverwrite = warnoverwrite;
    s.watermark = watermark;
    s.watermarkimage = watermarkimage;
    s.watermarkvalign = watermarkvalign;
    s.watermarkhalign = watermarkhalign;
    return s;
}

void App::Event_Open()
{
    using namespace Preferences;
    initprefs(QStringLiteral("Kestrova"));

    mode = Int(Val(prefgetstringvalue(QStringLiteral("scalemode"))));
    setScale(Int(Val(prefgetstringvalue(QStringLiteral("scale")))));
    quality = Int(Val(prefgetstringvalue(QStringLiteral("quality"))));
    preserveDate = prefgetbooleanvalue(QStringLiteral("preservedate"), true);
    warnoverwrite = prefgetbooleanvalue(QStringLiteral("warnoverwrite"), true);
    watermark = prefgetbooleanvalue(QStringLiteral("watermark"), false);
    watermarkimage = prefgetpicturevalue(QStringLiteral("watermarkimage"));
    watermarkvalign = Int(Val(prefgetstringvalue(QStringLiteral("watermarkvalign"))));
    watermarkhalign = Int(Val(prefgetstringvalue(QStringLiteral("watermarkhalign"))));

    // Only exactly 0 (which a missing key gives) is replaced; a negative value stays.
    if (scale() == 0)
        setScale(100);
    if (quality == 0)
        quality = 85;

    loaded_ = current();
    hasLoaded_ = true;
}

void App::Event_Close()
{
    using namespace Preferences;
    if (appname().isEmpty())
        initprefs(QStringLiteral("Kestrova"));

    // A store that cannot be read keeps its bytes until the user changes a setting.
    const bool changedOnly = hasLoaded_ && isCorrupt();
    const Settings now = current();
    auto want = [&](bool changed) { return !changedOnly || changed; };

    if (want(now.mode != loaded_.mode))
        prefaddstringvalue(QStringLiteral("scalemode"), Str(mode));
    if (want(now.scale != loaded_.scale))
        prefaddstringvalue(QStringLiteral("scale"), Str(scale()));
    if (want(now.quality != loaded_.quality))
        prefaddstringvalue(QStringLiteral("quality"), Str(quality));
    if (want(now.preserveDate != loaded_.preserveDate))
        prefaddbooleanvalue(QStringLiteral("preservedate"), preserveDate);
    if (want(now.warnoverwrite != loaded_.warnoverwrite))
        prefaddbooleanvalue(QStringLiteral("warnoverwrite"), warnoverwrite);
    if (want(now.watermark != loaded_.watermark))
        prefaddbooleanvalue(QStringLiteral("watermark"), watermark);
    if (!watermarkimage.isNull() && want(now.watermarkimage != loaded_.watermarkimage))
        prefaddpicturevalue(QStringLiteral("watermarkimage"), watermarkimage);
    if (want(now.watermarkhalign != loaded_.watermarkhalign))
        prefaddstringvalue(QStringLiteral("watermarkhalign"), Str(watermarkhalign));
    if (want(now.watermarkvalign != loaded_.watermarkvalign))
        prefaddstringvalue(QStringLiteral("watermarkvalign"), Str(watermarkvalign));
}

void App::Event_OpenDocument(const QString &path)
{
    EditorBase *ed = getfront();
    if (!ed && newEditor)
        ed = newEditor();
    if (!ed)
        return;
    ed->AddTofiles(path);
    ed->runLoader();
}

bool App::_FileOpen_Action()
{
    const QString path = Dialogs::instance().openFile(nullptr, QString());
    if (!path.isEmpty() && newEditor) {
        if (EditorBase *e = newEditor())
            e->handleFile(path);
    }
    return true;
}

bool App::_FileAbout_Action()
{
    if (showAbout)
        showAbout();
    return false;
}

bool App::_FileNewEditor_Action()
{
    if (newEditor)
        newEditor();
    return false;
}

EditorBase *App::getfront() const
{
    for (const QPointer<EditorBase> &e : order_)
        if (e)
            return e.data();
    return nullptr;
}

QList<EditorBase *> App::editors() const
{
    QList<EditorBase *> out;
    for (const QPointer<EditorBase> &e : order_)
        if (e)
            out << e.data();
    return out;
}

void App::editorOpened(EditorBase *e)
{
    if (!e)
        return;
    for (const QPointer<EditorBase> &p : order_)
        if (p == e)
            return;  // already known: its place stays
    order_.prepend(e);  // a new window opens in front
}

void App::editorActivated(EditorBase *e)
{
    if (!e)
        return;
    order_.removeIf([e](const QPointer<EditorBase> &p) { return p.isNull() || p == e; });
    order_.prepend(e);
}

void App::editorClosed(EditorBase *e)
{
    order_.removeIf([e](const QPointer<EditorBase> &p) { return p.isNull() || p == e; });
}

void App::watermarkit(QImage &pic) const
{
    if (watermarkimage.isNull())
        return;
    pic = watermarkBlend(std::move(pic), watermarkimage, watermarkhalign, watermarkvalign);
}

// ---- the watermark blend ---------------------------------------------------------------------

namespace {

// A 32-bit opaque copy: transparent parts come out over white, as on a new picture.
QImage opaqueCopy(const QImage &src)
{
    if (src.format() == QImage::Format_RGB32) {
        QImage out = imaging::allocateImage(src.width(), src.height(), QImage::Format_RGB32);
        if (out.isNull())
            return out;
        const size_t row = size_t(src.width()) * 4;
        for (int y = 0; y < src.height(); ++y)
            std::memcpy(out.scanLine(y), src.constScanLine(y), row);
        return out;
    }
    if (!src.hasAlphaChannel())
        return src.convertToFormat(QImage::Format_RGB32);
    QImage out = newPicture(src.width(), src.height());
    if (!out.isNull()) {
        QPainter p(&out);
        p.drawImage(0, 0, src);
    }
    return out;
}

}  // namespace

namespace {

// Blends wm into img (Format_RGB32, its own pixels) at the alignment.
QImage blendInto(QImage img, const QImage &wm, int halign, int valign)
{
    if (img.isNull())
        return QImage();  // no memory for the copy: no result rather than an unmarked picture
    const int W = img.width(), H = img.height();
    const int w = wm.width(), h = wm.height();

    const int x = halign == 0 ? 5 : halign == 1 ? Int((W - w) / 2.0) : W - w - 5;
    const int y = valign == 0 ? 5 : valign == 1 ? Int((H - h) / 2.0) : H - h - 5;

    // Only the part of the watermark that lies over the picture.
    const int i0 = std::max(0, -x), i1 = std::min(w, W - x);
    const int j0 = std::max(0, -y), j1 = std::min(h, H - y);
    if (i0 >= i1 || j0 >= j1) {
        img.detach();  // still a picture of its own
        return img;
    }

    const QImage mark = opaqueCopy(wm);
    if (mark.isNull())
        return QImage();

    // Shift of a channel by its difference d (-255..255) from the neutral colour: 0.8 * d
    // rounded; it never ends in a half, so the rounding rule does not matter. Sums beyond
    // 0..255 are clamped.
    int shift[511];
    for (int d = -255; d <= 255; ++d)
        shift[d + 255] = int(std::lround(0.8 * d));

    // A picture still shared is copied here, once; without the memory there is no result.
    img.detach();
    if (img.isNull())
        return QImage();
    uchar *const bits = img.bits();
    const qsizetype stride = img.bytesPerLine();

    const QRgb k = mark.pixel(0, 0);
    const int kr = qRed(k), kg = qGreen(k), kb = qBlue(k);
    auto channel = [&](int p, int m, int kc) { return std::clamp(p + shift[m - kc + 255], 0, 255); };

    for (int j = j0; j < j1; ++j) {
        const QRgb *ms = reinterpret_cast<const QRgb *>(mark.constScanLine(j));
        QRgb *ps = reinterpret_cast<QRgb *>(bits + qsizetype(y + j) * stride);
        for (int i = i0; i < i1; ++i) {
            const QRgb m = ms[i], p = ps[x + i];
            ps[x + i] = qRgb(channel(qRed(p), qRed(m), kr), channel(qGreen(p), qGreen(m), kg),
                             channel(qBlue(p), qBlue(m), kb));
        }
    }
    return img;
}

}  // namespace

QImage watermarkBlend(const QImage &pic, const QImage &wm, int halign, int valign)
{
    if (wm.isNull() || pic.isNull())
        return pic;
    return blendInto(opaqueCopy(pic), wm, halign, valign);
}

QImage watermarkBlend(QImage &&pic, const QImage &wm, int halign, int valign)
{
    if (wm.isNull() || pic.isNull())
        return std::move(pic);
    // A picture nobody else holds is blended in place, without a copy.
    if (pic.format() == QImage::Format_RGB32)
        return blendInto(std::move(pic), wm, halign, valign);
    return blendInto(opaqueCopy(pic), wm, halign, valign);
}

WatermarkSettings App::watermarkSettings() const
{
    WatermarkSettings wm;
    wm.enabled = watermark;
    wm.image = watermarkimage;
    wm.halign = watermarkhalign;
    wm.valign = watermarkvalign;
    return wm;
}
