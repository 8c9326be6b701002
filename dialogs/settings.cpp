#include "dialogs/settings.h"

#include "core/App.h"
#include "core/HeldPicture.h"
#include "core/MemoryEstimate.h"
#include "core/PictureStuff.h"
#include "dialogs/Logging.h"
#include "dialogs/MyImagewell.h"
#include "dialogs/Sheets.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/SheetSupport.h"
#include "imaging/Threads.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QtConcurrent>

namespace {

QCheckBox *makeCheck(QWidget *parent, const char *name, const QString &caption, QRect r, bool checked)
{
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setGeometry(r);
    c->setChecked(checked);
    return c;
}

QComboBox *makePopup(QWidget *parent, const char *name, const QStringList &items, QRect r)
{
    auto *p = new QComboBox(parent);
    p->setObjectName(QLatin1String(name));
    p->setGeometry(r);
    p->addItems(items);
    p->setCurrentIndex(0);
    return p;
}

}  // namespace

// The window is the application's: it goes when the application does.
settings *settings::instance()
{
    return ApplicationWindow<settings>::instance([] { return new settings(); });
}

settings *settings::existing()
{
    return ApplicationWindow<settings>::existing();
}

settings::settings() : QDialog(nullptr, kSheetFlagsWithoutMinimize)
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Advanced Settings"));  // the tool that opens it
    setModal(false);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(534, 441);
    CreateControls();
    Open();
}

settings::~settings()
{
    for (QObject *o : std::initializer_list<QObject *>{preservedatebox, warnoverwritebox, PushButton1, WatermarkCheck,
                                                       ImageWell1, watermarkvalign, watermarkhalign})
        if (o)
            o->blockSignals(true);
    if (lentTo_)
        lentTo_->removeEventFilter(this);
    ImageWell1_Close();
}

void settings::CreateControls()
{
    // Everything is locked to the left and top edges: resizing moves nothing.
    preservedatebox = makeCheck(this, "preservedatebox", QStringLiteral("Preserve creation date from originals"),
                                QRect(20, 14, 282, 20), true);
    warnoverwritebox = makeCheck(this, "warnoverwritebox", QStringLiteral("Warn before overwriting files"),
                                 QRect(20, 46, 282, 20), true);

    PushButton1 = new QPushButton(QStringLiteral("Done"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(227, 401, 80, 20);
    PushButton1->setDefault(true);
    PushButton1->setAutoDefault(true);

    WatermarkCheck = makeCheck(this, "WatermarkCheck", QStringLiteral("Add Watermark to Images"),
                               QRect(20, 78, 195, 20), false);

    ImageWell1 = new MyImagewell(this);
    ImageWell1->setObjectName(QStringLiteral("ImageWell1"));
    ImageWell1->setGeometry(20, 142, 494, 247);

    StaticText1 = new QLabel(QStringLiteral("Drop Watermark Image Here\n(Top-Left pixel will set transparent color)"), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(20, 110, 457, 37);
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText1->setTextFormat(Qt::PlainText);
    // Its lower edge reaches into the well: drops there go to the well.
    StaticText1->setAttribute(Qt::WA_TransparentForMouseEvents);

    watermarkvalign = makePopup(this, "watermarkvalign", {QStringLiteral("Top"), QStringLiteral("Middle"), QStringLiteral("Bottom")},
                                QRect(227, 78, 80, 20));
    watermarkhalign = makePopup(this, "watermarkhalign", {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")},
                                QRect(319, 77, 80, 20));
}

void settings::Open()
{
    // The controls show App as it is now; handlers are bound afterwards.
    if (App::exists()) {
        const App &app = App::instance();
        preservedatebox->setChecked(app.preserveDate);
        warnoverwritebox->setChecked(app.warnoverwrite);
        WatermarkCheck->setChecked(app.watermark);
        // A stored index outside the pop-up's items is given to it unchanged (it then shows none).
        watermarkvalign->setCurrentIndex(app.watermarkvalign);
        watermarkhalign->setCurrentIndex(app.watermarkhalign);
        ImageWell1->Image = app.watermarkimage;
    }

    connect(preservedatebox, &QCheckBox::toggled, this, [this] { preservedatebox_Action(); });
    connect(warnoverwritebox, &QCheckBox::toggled, this, [this] { warnoverwritebox_Action(); });
    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
    connect(WatermarkCheck, &QCheckBox::toggled, this, [this] { WatermarkCheck_Action(); });
    connect(ImageWell1, &MyImagewell::DropObject, this, [this](const QMimeData *d) { ImageWell1_DropObject(d); });
    connect(watermarkvalign, &QComboBox::currentIndexChanged, this, [this] { watermarkvalign_Change(); });
    connect(watermarkhalign, &QComboBox::currentIndexChanged, this, [this] { watermarkhalign_Change(); });
}

// ---- lending the sheet to an editor ------------------------------------------------------------

void settings::showWithin(Editor *editor)
{
    if (!editor)
        return;
    if (lentTo_ != editor) {
        if (lentTo_)
            lentTo_->removeEventFilter(this);
        const bool moved = testAttribute(Qt::WA_Moved);
        const QRect g = geometry();
        hide();
        setParent(editor, kSheetFlagsWithoutMinimize);  // a window of its own, over the editor
        if (moved)
            setGeometry(g);
        lentTo_ = editor;
        // The sheet must not go down with the editor: it is taken back when the editor closes.
        editor->installEventFilter(this);
    }
    opener = editor;
    show();
    raise();
    activateWindow();
}

QWidget *settings::shownWithin() const
{
    return lentTo_.data();
}

void settings::giveBack()
{
    hide();
    if (lentTo_) {
        lentTo_->removeEventFilter(this);
        lentTo_ = nullptr;
    }
    if (parentWidget()) {
        const QRect g = geometry();
        setParent(nullptr, kSheetFlagsWithoutMinimize);
        setGeometry(g);
    }
}

bool settings::eventFilter(QObject *watched, QEvent *e)
{
    // Close comes before the editor's own close handling and long before its children are
    // deleted: the sheet leaves it here.
    if (e->type() == QEvent::Close && watched == lentTo_.data()) {
        if (opener.data() == watched)
            opener = nullptr;
        giveBack();
    }
    return QDialog::eventFilter(watched, e);
}

void settings::reject()
{
    // No Cancel: leaving the sheet by its close box or Escape is Done.
    PushButton1_Action();
}

// ---- the options ------------------------------------------------------------------------------------

void settings::renderOpener(bool refreshCanvas)
{
    Editor *ed = opener.data();
    if (!ed)
        return;
    ed->rerender(Editor::RenderStage::Scale);
    if (refreshCanvas && ed->Canvas1)
        ed->Canvas1->update();
}

void settings::preservedatebox_Action()
{
    if (App::exists())
        App::instance().preserveDate = preservedatebox->isChecked();
}

void settings::warnoverwritebox_Action()
{
    if (App::exists())
        App::instance().warnoverwrite = warnoverwritebox->isChecked();
}

void settings::WatermarkCheck_Action()
{
    if (App::exists())
        App::instance().watermark = WatermarkCheck->isChecked();
    renderOpener(false);
}

void settings::watermarkvalign_Change()
{
    if (App::exists())
        App::instance().watermarkvalign = watermarkvalign->currentIndex();
    renderOpener(true);
}

void settings::watermarkhalign_Change()
{
    if (App::exists())
        App::instance().watermarkhalign = watermarkhalign->currentIndex();
    renderOpener(true);
}

// ---- the well ---------------------------------------------------------------------------------------

void settings::ImageWell1_DropObject(const QMimeData *data)
{
    if (!data)
        return;
    // The well takes files only, and only the first item of the drag counts; picture data
    // that comes with the file is not used (the file wins).
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) {
        qCDebug(lcDialogs).noquote() << "watermark well: skipped the drop" << (urls.isEmpty() ? QString() : urls.first().toString()) << ": not a local file";
        return;
    }
    const QString file = urls.first().toLocalFile();

    const int serial = ++dropSerial_;

    // The file is read on the thread pool, once PictureMemory grants its memory (a person
    // waits for it: what is kept for speed gives way); the well changes when it is read.
    dropPending_ = true;
    dropFile_ = file;
    PictureMemory::Lease lease = PictureMemory::instance().ask(
        decodeMemoryEstimate(file), PictureMemory::Need::Wanted, this,
        [this, file, serial](PictureMemory::Lease granted) { startDropDecode(file, serial, std::move(granted)); },
        &dropMemory_);
    if (lease)
        startDropDecode(file, serial, std::move(lease));
}

void settings::startDropDecode(const QString &file, int serial, PictureMemory::Lease lease)
{
    if (!dropPending_ || serial != dropSerial_)
        return;  // superseded: the lease goes back
    dropMemory_.withdraw();
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        finishDrop(serial, watcher->result());
    });
    // The decode's lease becomes the picture's: it counts for as long as the well, App or a
    // rendering holds it, and goes back with its last copy.
    watcher->setFuture(QtConcurrent::run(imaging::workPool(), [file, lease = std::move(lease)]() mutable {
        return heldPicture(PictureStuff::GetAsCorrectedPicture(file), std::move(lease));
    }));
}

void settings::finishDrop(int serial, const QImage &fromFile)
{
    if (dropPending_ && serial == dropSerial_) {
        dropPending_ = false;
        // The file wins over picture data of the same item; a file that no decoder reads leaves
        // the well empty. The watermark in force is not touched: Done only takes a picture.
        ImageWell1->Image = fromFile;
        ImageWell1->update();
        emit wellChanged();
    }
    // Done was pressed while this file was read: it takes effect now, with the picture the
    // well had then (also when a later drop has superseded it in the well since).
    if (serial == doneSerial_) {
        doneSerial_ = 0;
        applyDone(fromFile, doneFor_.data());
    }
}

void settings::applyDone(const QImage &picture, Editor *ed)
{
    if (!picture.isNull() && App::exists())
        App::instance().watermarkimage = picture;
    if (!ed)
        return;
    ed->rerender(Editor::RenderStage::Scale);
    if (ed->Canvas1)
        ed->Canvas1->update();
}

void settings::ImageWell1_Close()
{
    if (closed_)
        return;
    closed_ = true;
    // The well's picture, also none: App never stores a missing picture.
    if (App::exists())
        App::instance().watermarkimage = ImageWell1->Image;
}

// ---- Done ---------------------------------------------------------------------------------------------

void settings::PushButton1_Action()
{
    giveBack();
    // A dropped file still being read: the sheet goes at once, and Done takes the picture and
    // renders the opener when the file is read (the GUI thread never waits for the decode).
    if (dropPending_) {
        doneSerial_ = dropSerial_;
        doneFor_ = opener;
        // Still waiting for its memory: Done needs the file now, so it takes the memory at
        // once (over the limit if it must) and the decode starts.
        if (dropMemory_.isActive())
            startDropDecode(dropFile_, dropSerial_, PictureMemory::instance().take(decodeMemoryEstimate(dropFile_)));
        return;
    }
    applyDone(ImageWell1->Image, opener.data());
}

// ---- the Advanced Settings tool ------------------------------------------------------------------------

void openSettings(Editor *editor)
{
    if (!editor)
        return;
    settings *sheet = settings::instance();
    sheet->opener = editor;
    sheet->showWithin(editor);
}
