/*
 * Builds the single about window: a fixed-size white window with a canvas that paints the product
 * picture and four plain labels, one of which acts as a link. The picture is read lazily by
 * Kestrova() into a file-scope cache, and setKestrovaPictureFile resets that cache. The window's
 * event filter catches a press on the link label and opens the web address through Dialogs.
 * showAboutWindow gets the open window or makes one, then brings it to the front.
 */
#include "dialogs/about.h"

#include "core/Dialogs.h"
#include "dialogs/Sheets.h"
#include "editor/Canvas.h"
#include "editor/SheetSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

namespace {

// Read from the program's resources unless setKestrovaPictureFile replaces it.
QString s_pictureFile = QStringLiteral(":/Kestrova.png");
QImage s_picture;  // the product picture once read

// Each label is placed by absolute geometry, with no layout. It shows plain, unselectable text,
// centred at the top, in black on an opaque white ground.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, QRect r)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setAutoFillBackground(true);  // opaque, on the window's white
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 0));
    p.setColor(QPalette::Window, QColor(255, 255, 255));
    l->setPalette(p);
    return l;
}

}  // namespace

const QString about::kWebAddress = QStringLiteral("https://kestrova.invalid/");
const QString about::kLinkText = QStringLiteral("kestrova.invalid");

QImage Kestrova()
{
    // Only a null cache leads to a read, so a failed read is tried again on the next call. After a
    // usable picture is stored, the file is not read again.
    if (s_picture.isNull()) {
        QImage p(s_pictureFile);
        if (!p.isNull() && p.width() > 0 && p.height() > 0)
            s_picture = p;
    }
    return s_picture;
}

void setKestrovaPictureFile(const QString &path)
{
    s_pictureFile = path;
    // Clearing the cache makes the next Kestrova() call read from the new path.
    s_picture = QImage();
}

// The window is the application's: it goes when the application does.
about *about::instance()
{
    // The factory is used only when no about window is open.
    return ApplicationWindow<about>::instance([] { return new about(); });
}

about *about::existing() { return ApplicationWindow<about>::existing(); }

// CustomizeWindowHint turns off the default title-bar buttons, so only the title and the close
// button are shown.
about::about() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("about"));
    // Closing deletes the window, so the next instance() call builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About Kestrova"));
    setWindowModality(Qt::NonModal);
    // Not resizable: the window keeps its 380 by 162.
    setFixedSize(380, 162);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 255, 255));
    setPalette(p);
    CreateControls();
    // Placed on the main screen, centred.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // The window's centre is placed on the available area's centre. For example, with an area
        // of 1920 by 1080 at the origin, (959, 539) minus (190, 81) puts the top-left corner at
        // (769, 458).
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
}

void about::CreateControls()
{
    Canvas1 = new Canvas(this);
    Canvas1->setObjectName(QStringLiteral("Canvas1"));
    Canvas1->setGeometry(20, 14, 128, 128);
    Canvas1->setFocusPolicy(Qt::NoFocus);
    Canvas1->setAutoFillBackground(true);  // erased to the window's white before each paint
    // The canvas hands its painting to Canvas1_Paint.
    Canvas1->onPaint = [this](QPainter &g) { Canvas1_Paint(g); };

    StaticText1 = makeLabel(this, "StaticText1", QStringLiteral("Kestrova"), QRect(160, 10, 200, 39));
    QFont big = StaticText1->font();
    big.setPixelSize(32);
    big.setBold(true);
    StaticText1->setFont(big);

    // The placeholder is replaced at once by the application's version, which is empty when none
    // was set.
    StaticText2 = makeLabel(this, "StaticText2", QStringLiteral("Untitled"), QRect(156, 48, 204, 20));
    StaticText2_Open();

    StaticText3 = makeLabel(this, "StaticText3",
                            QStringLiteral("Prepares your photos for the web.\nBy the Kestrova developers."),
                            QRect(160, 94, 200, 34));
    // The newline in the text makes the two lines; with wrapping off, neither line is broken
    // again.
    StaticText3->setWordWrap(false);

    StaticText4 = makeLabel(this, "StaticText4", kLinkText, QRect(156, 140, 204, 20));
    QFont link = StaticText4->font();
    link.setUnderline(true);
    StaticText4->setFont(link);
    QPalette lp = StaticText4->palette();
    lp.setColor(QPalette::WindowText, QColor(0, 0, 255));
    StaticText4->setPalette(lp);
    StaticText4->setCursor(Qt::PointingHandCursor);
    StaticText4->setToolTip(kWebAddress);
    // The press on this label goes through eventFilter, which turns it into a link click.
    StaticText4->installEventFilter(this);
}

void about::Canvas1_Paint(QPainter &g)
{
    const QImage p = Kestrova();
    if (p.isNull())
        return;  // the erased background stays
    // The picture is scaled to the canvas's 128 by 128, so smooth filtering keeps it from looking
    // blocky.
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The whole picture over the whole canvas, whatever its own proportions.
    g.drawImage(QRect(0, 0, Canvas1->width(), Canvas1->height()), p, p.rect());
}

void about::StaticText2_Open() { StaticText2->setText(QCoreApplication::applicationVersion()); }

bool about::StaticText4_MouseDown(int, int)
{
    Dialogs::instance().showUrl(kWebAddress);
    return false;
}

bool about::eventFilter(QObject *obj, QEvent *e)
{
    if (obj == StaticText4 && e->type() == QEvent::MouseButtonPress) {
        // A press of any button opens the page; nothing else in the window reacts to it.
        const QPoint at = static_cast<QMouseEvent *>(e)->position().toPoint();
        StaticText4_MouseDown(at.x(), at.y());
        // Returning true consumes the press, so the label itself never handles it.
        return true;
    }
    return QWidget::eventFilter(obj, e);
}

void showAboutWindow()
{
    about *w = about::instance();
    w->show();
    // raise and activateWindow also bring an already open window to the front.
    w->raise();
    w->activateWindow();
}
