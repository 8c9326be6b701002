// The file types named to the windows and the save dialog.

#include "core/FileTypes1.h"

#include <QtTest>

// Checks the fixed set of file types FileTypes1 builds. No type exists until _Initialize runs;
// after that each of the five pointer getters yields a type whose name, extensions and Mac codes
// match a data row. All() joins the names in a fixed order, and nameFilter() turns a type into a
// save-dialog filter. types and nameFilters index a five-entry array by "which", so that array's
// order must match the row numbers. QtTest runs the slots in declaration order, so
// noTypesBeforeInitialize comes first.
class tst_filetypes : public QObject {
    Q_OBJECT
private slots:
    void noTypesBeforeInitialize();
    void types_data();
    void types();
    void allIsTheFixedList();
    void jpegType();
    void nameFilters_data();
    void nameFilters();
};

void tst_filetypes::noTypesBeforeInitialize()
{
    // This holds only while nothing in the process has called _Initialize yet.
    QCOMPARE(FileTypes1::pJpeg(), nullptr);
    QCOMPARE(FileTypes1::pPNG(), nullptr);
    FileTypes1::_Initialize();
    QVERIFY(FileTypes1::pJpeg());
}

void tst_filetypes::types_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<QString>("macType");
    QTest::addColumn<QString>("macCreator");
    QTest::newRow("jpeg") << 0 << "jpeg" << "jpg;jpeg;JPG;JPEG" << "JPEG" << "";
    QTest::newRow("gif") << 1 << "gif" << "gif;GIF" << "" << "";
    QTest::newRow("any") << 2 << "any" << "????" << "" << "";
    QTest::newRow("Folder") << 3 << "Folder" << "" << "fold" << "fndr";
    QTest::newRow("png, leading space in the code") << 4 << "png" << "png;Png;PNG" << " PNG" << "";
}

void tst_filetypes::types()
{
    QFETCH(int, which);
    QFETCH(QString, name);
    QFETCH(QString, extensions);
    QFETCH(QString, macType);
    QFETCH(QString, macCreator);
    FileTypes1::_Initialize();
    const FileTypes1::FileType *all[] = {FileTypes1::pJpeg(), FileTypes1::pGif(), FileTypes1::pAny(),
                                         FileTypes1::pFolder(), FileTypes1::pPNG()};
    // "which" must stay within 0..4, the size of the array above.
    const FileTypes1::FileType *t = all[which];
    QVERIFY(t);
    QCOMPARE(t->Name, name);
    QCOMPARE(t->Extensions, extensions);
    QCOMPARE(t->MacType, macType);
    QCOMPARE(t->MacCreator, macCreator);
}

void tst_filetypes::allIsTheFixedList()
{
    // The names keep the getters' order, and a semicolon follows the last one too.
    QCOMPARE(FileTypes1::All(), QStringLiteral("jpeg;gif;any;Folder;png;"));
}

void tst_filetypes::jpegType()
{
    QCOMPARE(FileTypes1::Jpeg().toString(), QStringLiteral("jpeg"));
    // Jpeg() refers to the very object that pJpeg() points at.
    QCOMPARE(&FileTypes1::Jpeg(), FileTypes1::pJpeg());
    // The leading space counts, so " PNG" is four characters long.
    QCOMPARE(FileTypes1::pPNG()->MacType.size(), 4);
}

void tst_filetypes::nameFilters_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("filter");
    // Each ';'-separated extension becomes "*.ext", and the extensions are joined by spaces after
    // the name: "jpg;jpeg" gives "*.jpg *.jpeg".
    QTest::newRow("jpeg") << 0 << "jpeg (*.jpg *.jpeg *.JPG *.JPEG)";
    QTest::newRow("any") << 2 << "any (*)";
    QTest::newRow("Folder") << 3 << "Folder (*)";
}

void tst_filetypes::nameFilters()
{
    QFETCH(int, which);
    QFETCH(QString, filter);
    FileTypes1::_Initialize();
    const FileTypes1::FileType *all[] = {FileTypes1::pJpeg(), FileTypes1::pGif(), FileTypes1::pAny(),
                                         FileTypes1::pFolder(), FileTypes1::pPNG()};
    QCOMPARE(all[which]->nameFilter(), filter);
}

QTEST_GUILESS_MAIN(tst_filetypes)
#include "tst_filetypes.moc"
