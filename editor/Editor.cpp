// The editor window: construction, layout with edge locks, the menu handler table, the tool
// handlers that open the work sheets, the image list, the keys and closing.

#include "editor/Editor.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/MenuBar1.h"
#include "core/PictureStuff.h"
#include "core/Util.h"
#include "editor/Canvas.h"
#include "editor/KeyCode.h"
#include "editor/SheetSupport.h"
#include "editor/ToolLabel.h"
#include "editor/mytext.h"
#include "editor/statuswindow.h"
#include "imaging/Imaging.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QFileInfo>
#include <QtConcurrent>

#include <cmath>

namespace {

// The geometries set in CreateControls are in this design size, and lastContentSize_ starts at it,
// so the first resize delta is measured from the design layout.
constexpr int kDesignWidth = 827;
constexpr int kDesignHeight = 545;
// Each list entry takes 140 pixels; the scroll range, the hit test on a press, the drawing and
// scrollToSelected all use this one height.
constexpr int kRowHeight = 140;

using namespace EdgeLock;

// Applies the window's size change to a control locked to some of its edges.
void moveByLocks(QWidget *w, int locks, int dw, int dh)
{
    // The control's current rectangle is replaced by lockedGeometry's result for this change in
    // window size, so each call moves it by the latest delta only.
    w->setGeometry(lockedGeometry(w->geometry(), locks, dw, dh));
}

QColor highlightColor()
{
    // The active palette highlight fills the selected row, and its channels decide whether that
    // row's text is black or white.
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

}  // namespace

Editor::Editor()
{
    // Closing deletes the window, so closeEvent runs first and the destructor follows it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Kestrova"));
    // Layout: the shared menu description builds this window's own menu bar first.
    menuBar1 = MenuBar1::build(this);
    setMenuBar(menuBar1);
    content_ = new QWidget(this);
    content_->setMinimumSize(600, 400);
    content_->setMaximumSize(32000, 32000);
    setCentralWidget(content_);
    // The content is set to the design size and that size is recorded before the event filter is
    // installed, so the resize events that follow give deltas against the design geometry.
    content_->resize(kDesignWidth, kDesignHeight);
    lastContentSize_ = QSize(kDesignWidth, kDesignHeight);
    content_->installEventFilter(this);
    CreateControls();
    AddMenuHandlers();
    // The menu bar's hinted height is added so the central content can get the full design height.
    resize(kDesignWidth, kDesignHeight + menuBar1->sizeHint().height());
    // Staggered placement: each new window opens offset from the one before.
    static int stagger = 0;
    // The offset cycles through ten steps of 22 pixels: window 0 opens at (60,60), window 3 at
    // (126,126), and window 10 at (60,60) again.
    move(60 + 22 * (stagger % 10), 60 + 22 * (stagger % 10));
    ++stagger;
    // The App options are read before the window is first shown.
    Event_Open();
    show();
}

Editor::~Editor()
{
    closing_ = true;
    statuswindow::editorClosing(this);
}

Editor *Editor::implicitInstance()
{
    // The first Editor among App's editors is reused; only when there is none (or no App) is a new
    // one made, and its constructor shows it.
    if (App::exists()) {
        for (EditorBase *e : App::instance().editors())
            if (auto *ed = qobject_cast<Editor *>(e))
                return ed;
    }
    return new Editor();
}

int Editor::windowWidth() const { return content_->width(); }
int Editor::windowHeight() const { return content_->height(); }

void Editor::CreateControls()
{
    QWidget *w = content_;
    Canvas1 = new Canvas(w);
    Canvas1->setObjectName("Canvas1");
    Canvas1->setGeometry(156, 25, 661, 490);
    Canvas1->setFocusPolicy(Qt::NoFocus);
    Canvas1->onPaint = [this](QPainter &g) { Canvas1_Paint(g); };
    Canvas1->onMouseDown = [this](int x, int y) { return Canvas1_MouseDown(x, y); };
    Canvas1->onMouseDrag = [this](int x, int y) { Canvas1_MouseDrag(x, y); };
    Canvas1->onMouseUp = [this](int x, int y) { Canvas1_MouseUp(x, y); };
    Canvas1->onMouseWheel = [this](int x, int y, int dx, int dy) { return Canvas1_MouseWheel(x, y, dx, dy); };

    ScrollBar1 = new QScrollBar(Qt::Vertical, w);
    ScrollBar1->setObjectName("ScrollBar1");
    ScrollBar1->setGeometry(140, 25, 16, 495);
    ScrollBar1->setRange(0, 0);
    ScrollBar1->setSingleStep(10);
    ScrollBar1->setPageStep(100);
    ScrollBar1->setTracking(true);
    ScrollBar1->setFocusPolicy(Qt::NoFocus);
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1_ValueChanged(); });

    imagelistCanvas = new Canvas(w);
    imagelistCanvas->setObjectName("imagelistCanvas");
    imagelistCanvas->setGeometry(0, 25, 140, 479);
    imagelistCanvas->setFocusPolicy(Qt::ClickFocus);
    imagelistCanvas->onPaint = [this](QPainter &g) { imagelistCanvas_Paint(g); };
    imagelistCanvas->onMouseDown = [this](int x, int y) { return imagelistCanvas_MouseDown(x, y); };
    imagelistCanvas->onMouseUp = [this](int x, int y) { imagelistCanvas_MouseUp(x, y); };
    imagelistCanvas->onMouseWheel = [this](int x, int y, int dx, int dy) {
        return imagelistCanvas_MouseWheel(x, y, dx, dy);
    };

    // The rename field lives inside the list; its design top 122 is in the window's coordinates.
    NameEdit1 = new NameEdit(imagelistCanvas);
    NameEdit1->setObjectName("NameEdit1");
    // The list sits at y 25, so the field's top inside the list is 122 - 25 = 97.
    NameEdit1->setGeometry(0, 122 - imagelistCanvas->y(), 140, 22);
    NameEdit1->hide();
    NameEdit1->onKeyDown = [this](int code) { return NameEdit1_KeyDown(code); };

    NameTimer1 = new NameTimer(this);
    NameTimer1->setObjectName("NameTimer1");
    connect(NameTimer1, &QTimer::timeout, this, [this] { NameTimer1_Action(); });

    // Both bevel buttons sit on one row at y 504, 70 pixels wide with a 10-pixel font, and take no
    // focus.
    auto makeBevel = [w](const char *name, const QString &caption, const QString &help, int x) {
        auto *b = new QToolButton(w);
        b->setObjectName(name);
        b->setText(caption);
        b->setToolTip(help);
        b->setGeometry(x, 504, 70, 16);
        b->setFocusPolicy(Qt::NoFocus);
        QFont f = b->font();
        f.setPixelSize(10);
        b->setFont(f);
        return b;
    };
    BevelButton2 = makeBevel("BevelButton2", "Remove", "Remove Selected Item From List", 0);
    BevelButton1 = makeBevel("BevelButton1", "Clear All", "Remove All Items From List", 70);
    connect(BevelButton2, &QToolButton::clicked, this, [this] { BevelButton2_Action(); });
    connect(BevelButton1, &QToolButton::clicked, this, [this] { BevelButton1_Action(); });

    sizeinfo = new mytext(w);
    sizeinfo->setObjectName("sizeinfo");
    sizeinfo->setGeometry(11, 527, 200, 15);
    dimensioninfo = new mytext(w);
    dimensioninfo->setObjectName("dimensioninfo");
    dimensioninfo->setGeometry(511, 527, 300, 15);

    auto makeScroll = [this, w](const char *name, Qt::Orientation o, QRect r) {
        auto *s = new QScrollBar(o, w);
        s->setObjectName(name);
        s->setGeometry(r);
        // A range of 0..0 leaves the bar without a thumb until a picture needs scrolling.
        s->setRange(0, 0);
        s->setSingleStep(1);
        s->setPageStep(20);
        s->setTracking(true);
        s->setFocusPolicy(Qt::NoFocus);
        Q_UNUSED(this);
        return s;
    };
    vscroll = makeScroll("vscroll", Qt::Vertical, QRect(812, 25, 16, 495));
    hscroll = makeScroll("hscroll", Qt::Horizontal, QRect(156, 505, 661, 16));
    connect(vscroll, &QScrollBar::valueChanged, this, [this] { vscroll_ValueChanged(); });
    connect(hscroll, &QScrollBar::valueChanged, this, [this] { hscroll_ValueChanged(); });

    auto makeTool = [w](const char *name, const QString &text, QRect r, bool enabled) {
        auto *t = new ToolLabel(text, w);
        t->setObjectName(name);
        t->setGeometry(r);
        t->setEnabled(enabled);
        return t;
    };
    ToolExport = makeTool("ToolExport", "Export", QRect(11, 5, 47, 15), false);
    ToolExportAll = makeTool("ToolExportAll", "Export All", QRect(67, 5, 73, 15), false);
    ToolRotate = makeTool("ToolRotate", "Rotate", QRect(158, 5, 44, 15), false);
    ToolCrop = makeTool("ToolCrop", "Crop", QRect(211, 5, 35, 15), false);
    ToolSize = makeTool("ToolSize", "Size Settings", QRect(260, 5, 80, 15), true);
    ToolSize->setAutoFillBackground(true);
    ToolSettings = makeTool("ToolSettings", "Advanced Settings", QRect(355, 5, 117, 15), true);
    ToolBatch = makeTool("ToolBatch", "Batch Process", QRect(484, 5, 86, 15), true);

    // The Rotate label carries its menu of the two turns.
    auto *rotateMenu = new QMenu(ToolRotate);
    rotateMenu->addAction(QStringLiteral("Left"))->setObjectName("Left");
    rotateMenu->addAction(QStringLiteral("Right"))->setObjectName("Right");
    ToolRotate->setTheMenu(rotateMenu);

    connect(ToolExport, &ToolLabel::Clicked, this, [this](ToolLabel *, QAction *a) { ToolExport_Clicked(a); });
    connect(ToolExportAll, &ToolLabel::Clicked, this, [this](ToolLabel *, QAction *a) { ToolExportAll_Clicked(a); });
    connect(ToolRotate, &ToolLabel::Clicked, this, [this](ToolLabel *, QAction *a) { ToolRotate_Clicked(a); });
    connect(ToolCrop, &ToolLabel::Clicked, this, [this](ToolLabel *, QAction *a) { ToolCrop_Clicked(a); });
    connect(ToolSize, &ToolLabel::Clicked, this, [this](ToolLabel *, QAction *a) { ToolSize_Clicked(a); });
    connect(ToolSettings, &ToolLabel::Clicked, this, [this](ToolLabel *, QAction *a) { ToolSettings_Clicked(a); });
    connect(ToolBatch, &ToolLabel::Clicked, this, [this](ToolLabel *, QAction *a) { ToolBatch_Clicked(a); });
}

void Editor::AddMenuHandlers()
{
    // Every item acts at once; a command that needs a picture puts itself in the line.
    auto bind = [this](const char *name, bool (Editor::*handler)()) {
        // The pointer-to-member is called on this window, and its bool result goes back to the
        // menu bar.
        menuBar1->bind(QString::fromLatin1(name), [this, handler] { return (this->*handler)(); });
    };
    bind("FileSave", &Editor::_FileSave_Action);
    bind("FileClose", &Editor::_FileClose_Action);
    bind("EditUndo", &Editor::_EditUndo_Action);
    bind("EditPaste", &Editor::_EditPaste_Action);
    bind("EditCopy", &Editor::_EditCopy_Action);
    bind("FileOpen", &Editor::_FileOpen_Action);
    bind("FileSaveAll", &Editor::_FileSaveAll_Action);
    bind("ImageMirrorHorizontal", &Editor::_ImageMirrorHorizontal_Action);
    bind("ImageMirrorVertical", &Editor::_ImageMirrorVertical_Action);
    bind("ImageInvert", &Editor::_ImageInvert_Action);
    bind("ImageBlackandWhite", &Editor::_ImageBlackandWhite_Action);
    bind("FileLoadFolder", &Editor::_FileLoadFolder_Action);
}

void Editor::Event_Open()
{
    // While suspendUpdate is set, Event_Resizing returns at once; the list and the preview are
    // drawn once, after all the options are in place.
    suspendUpdate = true;
    dimensioninfo->align = 1;
    setAcceptDrops(true);
    const App *app = App::exists() ? &App::instance() : nullptr;
    const int appScale = app ? app->scale() : 0;
    const int appQuality = app ? app->quality : 0;
    // A missing App, or a scale or quality of zero or less, falls back to 100; without an App the
    // mode is Percent.
    setScale(appScale > 0 ? appScale : 100);
    quality = appQuality > 0 ? appQuality : 100;
    mode = app ? app->mode : ScaleMode::Percent;
    suspendUpdate = false;
    UpdateImageList();
    UpdatePreview();
    update();
}

// ---- layout ------------------------------------------------------------------------------

bool Editor::eventFilter(QObject *obj, QEvent *e)
{
    if (obj == content_ && e->type() == QEvent::Resize) {
        const QSize now = content_->size();
        // The delta is taken against the last size seen, which is updated at once, so each resize
        // is applied exactly once; a resize that leaves the size unchanged moves nothing.
        const int dw = now.width() - lastContentSize_.width();
        const int dh = now.height() - lastContentSize_.height();
        lastContentSize_ = now;
        if (dw != 0 || dh != 0) {
            applyLocks(dw, dh);
            Event_Resizing();
        }
    }
    // The event always goes on to the base filter; nothing is consumed here.
    return EditorBase::eventFilter(obj, e);
}

void Editor::applyLocks(int dw, int dh)
{
    // The preview canvas follows all four edges and so grows both ways. The list and its bar grow
    // only in height, the buttons and the size text stay at the bottom left, the dimension text
    // stays at the bottom right, and the two preview bars stretch along their own edges.
    moveByLocks(Canvas1, L | T | R | B, dw, dh);
    moveByLocks(ScrollBar1, L | T | B, dw, dh);
    moveByLocks(imagelistCanvas, L | T | B, dw, dh);
    moveByLocks(BevelButton2, L | B, dw, dh);
    moveByLocks(BevelButton1, L | B, dw, dh);
    moveByLocks(sizeinfo, L | B, dw, dh);
    moveByLocks(dimensioninfo, R | B, dw, dh);
    moveByLocks(vscroll, T | R | B, dw, dh);
    moveByLocks(hscroll, L | R | B, dw, dh);
}

void Editor::Event_Resizing()
{
    if (suspendUpdate)
        return;
    applyListScrollRange();
    UpdateImageList();
    UpdatePreview();
}

// ---- the image list -------------------------------------------------------------------------

void Editor::applyListScrollRange()
{
    const qint64 n = qint64(images.size());
    // The range is what the rows overflow the list: 5 entries at 140 in a 479-high list give 700 -
    // 479 = 221. If the rows fit, it is 0. The 64-bit product cannot overflow and is capped at
    // INT_MAX.
    const qint64 range = std::max<qint64>(0, n * kRowHeight - imagelistCanvas->height());
    ScrollBar1->setMaximum(int(std::min<qint64>(range, INT_MAX)));
}

void Editor::scrollToSelected()
{
    if (selected < 0 || selected >= int(images.size()))
        return;
    const qint64 top = qint64(selected) * kRowHeight;
    const qint64 h = imagelistCanvas->height();
    const qint64 v = ScrollBar1->value();
    qint64 want = v;
    // A row above the view, or a view shorter than one row, puts the row's top at the view's top.
    // A row below the view is aligned to its bottom: entry 4 (top 560) in a 479 view at 0 gives
    // 560 + 140 - 479 = 221.
    if (top < v || h < kRowHeight)
        want = top;
    else if (top + kRowHeight > v + h)
        want = top + kRowHeight - h;
    // The target is kept inside the bar's range, so a row past the maximum scrolls as far as the
    // bar allows.
    want = std::clamp<qint64>(want, ScrollBar1->minimum(), ScrollBar1->maximum());
    if (want != v)
        ScrollBar1->setValue(int(want));
}

void Editor::UpdateImageList()
{
    // The picture is at least 1x1, even when the list has been squeezed to nothing.
    const int W = std::max(1, imagelistCanvas->width());
    const int H = std::max(1, imagelistCanvas->height());
    QImage buf = newPicture(W, H);
    if (buf.isNull())
        return;
    QPainter g(&buf);
    g.setRenderHint(QPainter::Antialiasing, true);
    const int v = ScrollBar1->value();
    const QColor hl = highlightColor();
    QFont f = g.font();
    f.setPixelSize(12);
    g.setFont(f);
    const QFontMetricsF fm(f);
    const int last = int(images.size()) - 1;
    // Drawing starts at the first row the scroll position reaches and may run one row past the
    // view: v 200 and H 479 draw rows 1 through 5, since (200+479+140)/140 is about 5.85.
    for (int i = v / kRowHeight; i <= last && i <= (v + H + kRowHeight) / double(kRowHeight); ++i) {
        const pictureItem &item = *images[size_t(i)];
        // Row tops are relative to the scrolled view, so the first visible row may start above 0.
        const int top = i * kRowHeight - v;
        if (i == selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(2, top, 136, kRowHeight), 7.5, 7.5);
            g.fillPath(path, hl);
        }
        g.drawImage(10, top + 5, item.preview);
        QColor text(0, 0, 0);
        // If any channel of the highlight is below 50, the selected row's text is white; otherwise
        // it is black.
        if (i == selected && (hl.red() < 50 || hl.green() < 50 || hl.blue() < 50))
            text = QColor(255, 255, 255);
        g.setPen(text);
        const double sw = fm.horizontalAdvance(item.name);
        // The name is centred in the 140-pixel column but never starts left of 10: a 60-pixel name
        // starts at 40, a 150-pixel one at 10.
        const int x = Int(std::max(10.0, (140 - sw) / 2));
        // The baseline follows the preview's height: previewheight 120 puts it 132 below the
        // preview's top, and 80 puts it (120-80)/2 = 20 higher, at 112. Previews taller than 120
        // are capped at 132.
        const int y = Int((top + 5) + std::min(132 - (120 - item.previewheight) / 2.0, 132.0));
        g.drawText(x, y, item.name);
    }
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(QColor(120, 120, 120));
    g.setBrush(Qt::NoBrush);
    g.drawRect(0, 0, W - 1, H - 1);
    g.end();
    // The finished picture is kept in pp; the list's paint handler only copies it, so repaints do
    // not draw the rows again.
    pp = buf;
    imagelistCanvas->update();
}

void Editor::imagelistCanvas_Paint(QPainter &g)
{
    if (!pp.isNull())
        g.drawImage(0, 0, pp);
}

void Editor::ScrollBar1_ValueChanged()
{
    UpdateImageList();
    // The rename field follows the selected entry's row (an open one moves with it).
    placeNameEdit();
}

bool Editor::imagelistCanvas_MouseWheel(int, int, int, int deltaY)
{
    // Each notch moves by a hundredth of the scroll range, so a long list moves as far per notch,
    // as a share of its length, as a short one. deltaY is negative when the wheel turns up.
    ScrollBar1->setValue(Int(ScrollBar1->value() + deltaY * (ScrollBar1->maximum() / 100.0)));
    return true;
}

void Editor::selectEntry(int k)
{
    if (k < 0 || k >= int(images.size()))
        return;
    // The entry being left is remembered only when the selection really changes to another valid
    // entry.
    if (k != selected && selected >= 0 && selected < int(images.size()))
        justLeft_ = images[size_t(selected)];
    selected = k;
    UpdateImageList();
    showSelected();
    prefetchNeighbours();
}

bool Editor::imagelistCanvas_MouseDown(int, int y)
{
    if (NameEdit1->isVisible()) {
        setFocus();
        NameEdit1->hide();
    }
    // The row is found from the press position plus the scroll offset. A press below the last row
    // returns false, so its drags and release are not delivered.
    const int k = int(std::floor((y + ScrollBar1->value()) / double(kRowHeight)));
    if (k < 0 || k >= int(images.size()))
        return false;
    // A press on the selected row keeps the press but changes nothing.
    if (k == selected)
        return true;
    selectEntry(k);
    return true;
}

bool Editor::Event_KeyDown(int code)
{
    const int n = int(images.size());
    switch (KeyCode(code)) {
    case KeyCode::Up:
        if (n > 0) {
            // The clamp holds the selection in the list: Up on the first row stays there, and with
            // nothing selected (-1) both Up and Down pick entry 0.
            selectEntry(std::clamp(selected - 1, 0, n - 1));
            scrollToSelected();
        }
        return true;
    case KeyCode::Down:
        if (n > 0) {
            selectEntry(std::clamp(selected + 1, 0, n - 1));
            scrollToSelected();
        }
        return true;
    case KeyCode::Delete:
        // Delete is consumed even when nothing is selected, so the key never reaches the base
        // class.
        if (selected >= 0)
            removeSelected();
        return true;
    default:
        return false;
    }
}

void Editor::keyPressEvent(QKeyEvent *e)
{
    const KeyCode code = namedKeyCode(e);
    // Keys without a name here, or not handled by Event_KeyDown, go on to the base class.
    if (code != KeyCode::None && Event_KeyDown(int(code))) {
        e->accept();
        return;
    }
    EditorBase::keyPressEvent(e);
}

void Editor::removeSelected()
{
    if (selected >= 0 && selected < int(images.size())) {
        // entryRemoved is told the index while the entry is still in the list.
        entryRemoved(selected);
        images.erase(images.begin() + selected);
        // The selection moves to the entry before the removed one; removing entry 0 keeps index 0,
        // the new first entry. An emptied list then resets it to -1.
        selected = std::max(0, selected - 1);
        entriesRemoved();
        if (images.empty()) {
            selected = -1;
            UpdateImageList();
            clearPictures();
        } else {
            UpdateImageList();
            showSelected();
        }
    }
    // The scroll range and position are set again even when nothing was removed.
    applyListScrollRange();
    scrollToSelected();
}

void Editor::BevelButton2_Action()
{
    // The button takes no focus: an open rename ends here first, on its own entry, before the
    // list changes under it.
    endRename();
    removeSelected();
}

void Editor::BevelButton1_Action()
{
    endRename();
    // The rename is ended before the list is emptied, so it does not land on an entry that is
    // gone.
    images.clear();
    dropUndo();  // its entry is gone: Undo must not put it into a later one
    selected = -1;
    entriesRemoved();
    UpdateImageList();
    clearPictures();
}

// ---- tools that open the work sheets -------------------------------------------------------

void Editor::ToolSize_Clicked(QAction *)
{
    // If no opener is installed for the sheet, the tool does nothing.
    if (openSizeSheet)
        openSizeSheet(this);
}

void Editor::ToolSettings_Clicked(QAction *)
{
    if (openSettingsSheet)
        openSettingsSheet(this);
}

void Editor::ToolBatch_Clicked(QAction *)
{
    if (openBatchSheet)
        openBatchSheet(this);
}

// ---- closing -------------------------------------------------------------------------------

bool Editor::_FileClose_Action()
{
    close();
    return false;
}

void Editor::closeEvent(QCloseEvent *e)
{
    // closing_ is set first, so work that reports back during the steps below sees the window as
    // closing.
    closing_ = true;
    // Work still running for this window is given up; results that come later are dropped.
    // Commands waiting for a picture go.
    commands_.clear();
    loadingfile.clear();
    pending_.clear();
    kept_.clear();
    supersedeRenderings();
    dropQueue_.clear();
    loaderRunning_ = false;
    endExportAll(false);
    endExports();
    // The status window is told here and again in the destructor.
    statuswindow::editorClosing(this);
    // The entries are dropped before the kept picture memory is released.
    images.clear();
    imaging::releaseKeptPictureMemory();
    // The base class handles the event last, after all of this window's work is given up.
    EditorBase::closeEvent(e);
}
