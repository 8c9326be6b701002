// The shared folder walk: order, hidden folders, link cycles, the filter and the step budget.

#include "core/FolderWalk.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_folderwalk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        for (const char *name : {"b/2", "b/1", "b/.hidden-file", "a", ".hidden/x", "c/d/3", "root.txt"})
            testsupport::writeFile(dir_.filePath(name), "x");
        // A link back up into the tree: walked once, not again through the link.
        QVERIFY(QFile::link(dir_.path(), dir_.filePath("c/d/up")));
    }

    void depthFirstInNameOrder()
    {
        FolderWalk walk([](const QFileInfo &fi) { return fi.isFile(); });
        walk.add(dir_.path());
        walk.add(QString());  // nothing
        walk.add(dir_.filePath("a"));  // queued after the whole folder
        const QStringList expected = paths({"a", "b/.hidden-file", "b/1", "b/2", "c/d/3", "root.txt", "a"});
        QCOMPARE(walk.run(), expected);
        QVERIFY(walk.done());
    }

    void filterDecidesForEverythingButFolders()
    {
        FolderWalk walk([](const QFileInfo &fi) { return fi.isFile() && !fi.fileName().startsWith(u'.'); });
        walk.add(dir_.filePath("b/.hidden-file"));  // a queued item goes to the filter too
        walk.add(dir_.filePath("b"));
        QCOMPARE(walk.run(), paths({"b/1", "b/2"}));
    }

    void stepsTakeTheirBudgetAndGoOnWhereTheyStopped()
    {
        FolderWalk all([](const QFileInfo &fi) { return fi.isFile(); });
        all.add(dir_.path());
        const QStringList whole = all.run();

        FolderWalk walk([](const QFileInfo &fi) { return fi.isFile(); });
        walk.add(dir_.path());
        QVERIFY(walk.step(1).isEmpty());  // the folder itself: listed, nothing found yet
        QVERIFY(!walk.done());
        QCOMPARE(walk.step(2), paths({"a"}));  // ".hidden" (skipped, but it counts), then "a"
        QStringList rest;
        int steps = 0;
        while (!walk.done()) {
            rest += walk.step(2);
            ++steps;
        }
        QVERIFY(steps > 1);
        QCOMPARE(QStringList(paths({"a"})) + rest, whole);
        QVERIFY(walk.step(5).isEmpty());
    }

    void clearForgetsTheQueue()
    {
        FolderWalk walk([](const QFileInfo &) { return true; });
        walk.add(dir_.path());
        walk.step(1);
        walk.clear();
        QVERIFY(walk.done());
        QVERIFY(walk.run().isEmpty());
    }

private:
    QStringList paths(std::initializer_list<const char *> names) const
    {
        QStringList out;
        for (const char *n : names)
            out << dir_.filePath(n);
        return out;
    }
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(tst_folderwalk)
#include "tst_folderwalk.moc"
