// The image entry: thumbnail placement and mask, the source it keeps, and image().

#include "core/pictureItem.h"
#include "TestSupport.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Makes a solid image of one colour. With the default RGB32 format it is fully opaque; an alpha
// format and a transparent colour must both be passed to get a clear one.
QImage filled(int w, int h, QRgb c, QImage::Format f = QImage::Format_RGB32)
{
    QImage img(w, h, f);
    img.fill(c);
    return img;
}

}  // namespace

class tst_pictureitem : public QObject {
    Q_OBJECT
private slots:
    void thumbnail_data();
    void thumbnail();
    void transparentPictureIsOpaqueInItsRectangle();
    void zeroSizePictureIsRefused();
    void dataEntryReturnsSamePicture();
    void fileEntryDecodesAgainEachTime();
    void editedFileEntryReturnsEditedPicture();
    void unreadableFileGivesNoPicture();
    void reducedSourceGivesSameThumbnail();
    void initWithThumbnailInstallsIt();
};

// The thumbnail is always a 120x120 square, with the picture scaled to fit at its own aspect and
// centred. For example, 4000x3000 scales by 120/4000 to 120x90, leaving a top margin of (120-90)/2
// = 15. 1000x2000 gives 60x120 at x 30, and 60x30 is enlarged to 120x60 at y 30. For 121x120 the
// height becomes 120*120/121, which is about 119, and the single spare row falls at the bottom.
void tst_pictureitem::thumbnail_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("4000x3000") << QSize(4000, 3000) << QRect(0, 15, 120, 90);
    QTest::newRow("1000x2000") << QSize(1000, 2000) << QRect(30, 0, 60, 120);
    QTest::newRow("60x30 enlarged") << QSize(60, 30) << QRect(0, 30, 120, 60);
    QTest::newRow("120x120") << QSize(120, 120) << QRect(0, 0, 120, 120);
    QTest::newRow("11x11 fills it") << QSize(11, 11) << QRect(0, 0, 120, 120);
    QTest::newRow("odd margin") << QSize(121, 120) << QRect(0, 0, 120, 119);
    QTest::newRow("1x1") << QSize(1, 1) << QRect(0, 0, 120, 120);
}

void tst_pictureitem::thumbnail()
{
    QFETCH(QSize, size);
    QFETCH(QRect, rect);
    QCOMPARE(pictureItem::thumbnailRect(size), rect);

    pictureItem item;
    const QImage pic = filled(size.width(), size.height(), qRgb(200, 0, 0));
    const QDateTime date(QDate(2020, 1, 2), QTime(3, 4, 5));
    QVERIFY(item.init(pic, "name", date, QString()));
    QCOMPARE(item.name, QStringLiteral("name"));
    QCOMPARE(item.creationDate, date);
    // previewheight is the height of the picture inside the square, not the square's 120.
    QCOMPARE(item.previewheight, rect.height());
    QCOMPARE(item.preview.size(), QSize(120, 120));
    // ARGB32 lets the margins around the picture stay transparent.
    QCOMPARE(item.preview.format(), QImage::Format_ARGB32);
    // Opaque over the image, transparent around it.
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 120; ++x) {
            const int alpha = qAlpha(item.preview.pixel(x, y));
            if (rect.contains(x, y)) {
                QCOMPARE(alpha, 255);
                // The tolerance of 2 allows for smoothing during scaling.
                QVERIFY(qAbs(qRed(item.preview.pixel(x, y)) - 200) <= 2);
            } else {
                QCOMPARE(alpha, 0);
            }
        }
    }
}

void tst_pictureitem::transparentPictureIsOpaqueInItsRectangle()
{
    pictureItem item;
    QVERIFY(item.init(filled(60, 30, qRgba(0, 0, 0, 0), QImage::Format_ARGB32), "t", QDateTime(), QString()));
    // A fully transparent source is drawn opaque white inside its rectangle: (60,60) lies within
    // (0,30,120,60). (60,10) is in the top margin and stays clear.
    QCOMPARE(item.preview.pixel(60, 60), qRgba(255, 255, 255, 255));
    QCOMPARE(qAlpha(item.preview.pixel(60, 10)), 0);
}

void tst_pictureitem::zeroSizePictureIsRefused()
{
    pictureItem item;
    QVERIFY(item.init(filled(10, 10, qRgb(1, 1, 1)), "kept", QDateTime(), QString()));
    const qint64 previewKey = item.preview.cacheKey();
    // Both a null image and a zero-width image are refused. The earlier name, preview (same
    // cacheKey) and previewheight of 120 (10x10 enlarged) are left untouched.
    QVERIFY(!item.init(QImage(), "other", QDateTime(), QString()));
    QVERIFY(!item.init(QImage(0, 10, QImage::Format_RGB32), "other", QDateTime(), QString()));
    QCOMPARE(item.name, QStringLiteral("kept"));
    QCOMPARE(item.preview.cacheKey(), previewKey);
    QCOMPARE(item.previewheight, 120);

    // An item never successfully initialised has a null preview, height 0 and a null image().
    pictureItem fresh;
    QVERIFY(!fresh.init(QImage(), "x", QDateTime(), QString()));
    QVERIFY(fresh.preview.isNull());
    QCOMPARE(fresh.previewheight, 0);
    QVERIFY(fresh.image().isNull());
}

void tst_pictureitem::dataEntryReturnsSamePicture()
{
    auto item = std::make_shared<pictureItem>();
    const QImage pic = filled(30, 20, qRgb(5, 6, 7));
    QVERIFY(item->init(pic, "Untitled", QDateTime::currentDateTime(), QString()));
    QVERIFY(item->file.isEmpty());
    // Without a file, image() hands back the stored picture itself: the same cacheKey as the
    // source, on every call.
    QCOMPARE(item->image().cacheKey(), pic.cacheKey());
    QCOMPARE(item->image().cacheKey(), item->image().cacheKey());
}

void tst_pictureitem::fileEntryDecodesAgainEachTime()
{
    QTemporaryDir dir;
    const QImage pic = testsupport::gradient(64, 48);
    const QString path = testsupport::writeFile(dir.filePath("a.jpg"), testsupport::jpegWithOrientation(pic, 0));
    pictureItem item;
    QVERIFY(item.init(pic, "a", QDateTime(), path));
    // With a file path only the thumbnail is stored, and image() decodes the file again on each
    // call. The two results have different cache keys but equal pixels.
    QVERIFY(item.pimage.isNull());  // only the thumbnail is kept
    QCOMPARE(item.file, path);
    const QImage first = item.image();
    const QImage second = item.image();
    QCOMPARE(first.size(), QSize(64, 48));
    QVERIFY(first.cacheKey() != second.cacheKey());
    QCOMPARE(first, second);
}

void tst_pictureitem::editedFileEntryReturnsEditedPicture()
{
    QTemporaryDir dir;
    const QImage pic = testsupport::gradient(64, 48);
    const QString path = testsupport::writeFile(dir.filePath("a.jpg"), testsupport::jpegWithOrientation(pic, 0));
    pictureItem item;
    QVERIFY(item.init(pic, "a", QDateTime(), path));
    const QImage rotated = filled(48, 64, qRgb(9, 9, 9));
    // A later init with an empty path keeps the earlier file but stores the given picture. image()
    // then returns that picture without reading the file, and 48x64 scales to 90x120, so
    // previewheight is 120.
    QVERIFY(item.init(rotated, "a", QDateTime(), QString()));  // an operation gives its result
    QCOMPARE(item.file, path);
    QVERIFY(QFile::remove(path));  // proves the file is not read again
    QCOMPARE(item.image().cacheKey(), rotated.cacheKey());
    QCOMPARE(item.previewheight, 120);
}

void tst_pictureitem::unreadableFileGivesNoPicture()
{
    QTemporaryDir dir;
    const QString path = testsupport::writeFile(dir.filePath("gone.jpg"),
                                                testsupport::jpegWithOrientation(testsupport::gradient(8, 8), 0));
    pictureItem item;
    QVERIFY(item.init(testsupport::gradient(8, 8), "gone", QDateTime(), path));
    QVERIFY(QFile::remove(path));
    // Once the file is gone, image() is null, while the name and thumbnail stay as they were.
    QVERIFY(item.image().isNull());
    QCOMPARE(item.name, QStringLiteral("gone"));
    QCOMPARE(item.previewheight, 120);
}

void tst_pictureitem::reducedSourceGivesSameThumbnail()
{
    // A worker may make the thumbnail from a reduced decode: the placement follows the full size
    // and the picture looks the same.
    const QImage full = testsupport::gradient(4001, 3001);
    const QImage reduced = full.scaled(501, 376, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int hFull = 0, hReduced = 0;
    const QImage a = pictureItem::makeThumbnail(full, &hFull);
    // Passing the full size as the third argument places the reduced source as if it were full
    // size. 4001x3001 scales to 120 by about 90.01, so both heights are 90. Alpha must match
    // exactly, and red and green may differ by at most 4.
    const QImage b = pictureItem::makeThumbnail(reduced, &hReduced, full.size());
    QCOMPARE(hReduced, hFull);
    QCOMPARE(hFull, 90);
    int worst = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            QCOMPARE(qAlpha(p), qAlpha(q));
            worst = qMax(worst, qAbs(qRed(p) - qRed(q)));
            worst = qMax(worst, qAbs(qGreen(p) - qGreen(q)));
        }
    QVERIFY2(worst <= 4, qPrintable(QString::number(worst)));
}

void tst_pictureitem::initWithThumbnailInstallsIt()
{
    int h = 0;
    // 300x150 scales to 120x60, so h is 60.
    const QImage thumb = pictureItem::makeThumbnail(filled(300, 150, qRgb(1, 2, 3)), &h);
    QCOMPARE(h, 60);
    pictureItem item;
    // A 10x10 thumbnail is refused, and so is a proper one given with neither a source picture nor
    // a file.
    QVERIFY(!item.initWithThumbnail(QImage(10, 10, QImage::Format_ARGB32), 10, QImage(), "x", QDateTime(), "/x"));
    QVERIFY(!item.initWithThumbnail(thumb, h, QImage(), "x", QDateTime(), QString()));  // no source
    QVERIFY(item.initWithThumbnail(thumb, h, QImage(), "x", QDateTime(), "/some/file.jpg"));
    // The accepted thumbnail is installed as it is (same cacheKey), with the file kept and no
    // picture stored.
    QCOMPARE(item.preview.cacheKey(), thumb.cacheKey());
    QCOMPARE(item.previewheight, 60);
    QCOMPARE(item.file, QStringLiteral("/some/file.jpg"));
    QVERIFY(item.pimage.isNull());
}

QTEST_MAIN(tst_pictureitem)
#include "tst_pictureitem.moc"
