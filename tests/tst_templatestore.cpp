// The template tree on real files in a temporary root.
#include "filetree.h"
#include "templatestore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the fixed text "template", which the snapshots below show as "name=template". The parent
// directory has to exist already. A failed open records a test failure, but QVERIFY2 returns from
// this helper only, so the calling test runs on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("template");
}

} // namespace

// Checks the template store against real files. The tests lay out ids and templates directly with
// Qt calls, let a store work on them, then compare its answers with what is on disk. Refusals are
// checked from both sides: the return value, and a tree that has not changed.
class TestTemplateStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void singleComponent_data();
    void singleComponent();
    void fingerName_data();
    void fingerName();
    void pathsKeepNamesLiteral();
    void idDirectoryIsCreatedOnceWithUmask();
    void idDirectoryInTheWay();
    void idDirectoryWithoutRoot();
    void listsFilesSortedCaseInsensitively();
    void renames();
    void deletes();
    void deleteAllRemovesEveryFileOfTheId();
    void unsafeNamesTouchNothing();
    void hiddenFingerNamesTouchNothing();

private:
    // Owns the temporary directory of the current test. Resetting it deletes the previous one
    // together with its files, so no test sees what another left behind.
    QScopedPointer<QTemporaryDir> m_dir;
    // Ends in a slash, so the tests append an id to it without a separator.
    QString m_root;
};

// Qt Test runs this before each test function and before each data row, so each one begins with an
// empty root. The root is one level below the temporary directory, which lets tests put files
// beside it.
void TestTemplateStore::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // The service's own root ends in a slash; keep that shape.
    m_root = m_dir->path() + QStringLiteral("/root/");
    QVERIFY(QDir().mkdir(m_root));
}

// A name is refused when it is empty, is exactly "." or "..", or contains a slash or a NUL. Dots
// as such are harmless: "a..b" and "..." are ordinary names to the file system.
void TestTemplateStore::singleComponent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("single");
    QTest::newRow("plain") << QStringLiteral("alice") << true;
    QTest::newRow("dots inside") << QStringLiteral("a..b") << true;
    QTest::newRow("hidden") << QStringLiteral(".x") << true;
    QTest::newRow("three dots") << QStringLiteral("...") << true;
    QTest::newRow("unicode and space") << QStringLiteral("Jürgen Daumen") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("parent") << QStringLiteral("../x") << false;
    QTest::newRow("absolute") << QStringLiteral("/abs") << false;
    QTest::newRow("trailing slash") << QStringLiteral("a/") << false;
    // A QString keeps its length, so this name really has three characters. As a C string path it
    // would end after "a" and mean another file.
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
}

void TestTemplateStore::singleComponent()
{
    QFETCH(QString, name);
    QFETCH(bool, single);
    QCOMPARE(TemplateStore::isSingleComponent(name), single);
}

// Finger names follow a stricter rule than single components: a leading dot is refused too. That
// is why ".thumb" and "..." are false here, though names like them pass in the table above. Dots
// further in, as in "a..b.", are allowed.
void TestTemplateStore::fingerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("finger");
    QTest::newRow("plain") << QStringLiteral("thumb") << true;
    QTest::newRow("dots inside and after") << QStringLiteral("a..b.") << true;
    QTest::newRow("hidden") << QStringLiteral(".thumb") << false;
    QTest::newRow("three dots") << QStringLiteral("...") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
}

void TestTemplateStore::fingerName()
{
    QFETCH(QString, name);
    QFETCH(bool, finger);
    QCOMPARE(TemplateStore::isFingerName(name), finger);
}

// Compares strings only and needs no files. The default root already ends in a slash and joining
// adds another, hence the double slash in the expected paths; the comparison is exact, so
// collapsing it would fail here.
void TestTemplateStore::pathsKeepNamesLiteral()
{
    const TemplateStore store;
    QCOMPARE(store.idDirectory(QStringLiteral("alice")), QStringLiteral("/var/lib/goodix//alice"));
    QCOMPARE(store.templatePath(QStringLiteral("alice"), QStringLiteral("right-thumb")),
        QStringLiteral("/var/lib/goodix//alice/right-thumb"));
    // Placeholders inside names are text, not placeholders.
    QCOMPARE(store.templatePath(QStringLiteral("%3"), QStringLiteral("%1%2")),
        QStringLiteral("/var/lib/goodix//%3/%1%2"));
}

// Expects a new id directory to get the full mode less the umask: 0777 without 027 is 0750.
void TestTemplateStore::idDirectoryIsCreatedOnceWithUmask()
{
    const TemplateStore store(m_root);
    // The umask belongs to the whole process, so it is put back before the result is checked. A
    // failing QVERIFY returns at once and would otherwise leave 027 in force for the tests that
    // follow.
    const mode_t previous = ::umask(027);
    const bool created = store.ensureIdDirectory(QStringLiteral("alice"));
    ::umask(previous);
    QVERIFY(created);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(m_root + QStringLiteral("alice")).constData(), &info), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions and the special
    // bits.
    QCOMPARE(info.st_mode & 07777, mode_t(0750));

    // Present: nothing to do, also through a link to a directory.
    touch(m_root + QStringLiteral("alice/thumb"));
    QVERIFY(store.ensureIdDirectory(QStringLiteral("alice")));
    // The template still being there shows that the existing directory was kept, not replaced.
    QVERIFY(QFile::exists(m_root + QStringLiteral("alice/thumb")));
    QVERIFY(QDir().mkdir(m_dir->path() + QStringLiteral("/elsewhere")));
    QVERIFY(QFile::link(
        m_dir->path() + QStringLiteral("/elsewhere"), m_root + QStringLiteral("linked")));
    QVERIFY(store.ensureIdDirectory(QStringLiteral("linked")));
}

// A name taken by something other than a directory is a failure, and what is there stays. The
// dangling link must not be followed either: its target may not come into being as a side effect.
void TestTemplateStore::idDirectoryInTheWay()
{
    const TemplateStore store(m_root);
    touch(m_root + QStringLiteral("file"));
    QVERIFY(!store.ensureIdDirectory(QStringLiteral("file")));
    QVERIFY(QFileInfo(m_root + QStringLiteral("file")).isFile());
    QVERIFY(QFile::link(
        m_dir->path() + QStringLiteral("/missing"), m_root + QStringLiteral("dangling")));
    QVERIFY(!store.ensureIdDirectory(QStringLiteral("dangling")));
    QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/missing")));
}

// Only the id directory itself may be created. A missing root makes the call fail and is not
// created along the way.
void TestTemplateStore::idDirectoryWithoutRoot()
{
    const TemplateStore store(m_dir->path() + QStringLiteral("/absent/"));
    QVERIFY(!store.ensureIdDirectory(QStringLiteral("alice")));
    QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/absent")));
}

// Of the seven entries made in the id directory four are listed. The subdirectory, the hidden file
// and the link to nothing are left out, while "delta" stays because its link leads to a file. An
// unknown id gives an empty list, not an error.
void TestTemplateStore::listsFilesSortedCaseInsensitively()
{
    const TemplateStore store(m_root);
    QCOMPARE(store.listFingers(QStringLiteral("nobody")), QStringList());
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("alice/subdir")));
    for (const char *name : {"beta", "Alpha", "gamma", ".hidden"})
        touch(m_root + QStringLiteral("alice/") + QLatin1String(name));
    QVERIFY(
        QFile::link(m_root + QStringLiteral("alice/beta"), m_root + QStringLiteral("alice/delta")));
    QVERIFY(QFile::link(
        m_root + QStringLiteral("alice/none"), m_root + QStringLiteral("alice/broken")));
    QCOMPARE(store.listFingers(QStringLiteral("alice")),
        (QStringList {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("delta"),
            QStringLiteral("gamma")}));
}

// The result tells which side was at fault: NotFound for the old name, Failed for the new one. A
// new name that is already taken fails, even when it equals the old one, so no template is
// overwritten.
void TestTemplateStore::renames()
{
    const TemplateStore store(m_root);
    QVERIFY(QDir().mkdir(m_root + QStringLiteral("alice")));
    touch(m_root + QStringLiteral("alice/one"));
    touch(m_root + QStringLiteral("alice/two"));
    using R = TemplateStore::Result;
    const QString alice = QStringLiteral("alice");

    QCOMPARE(
        store.renameFinger(alice, QStringLiteral("missing"), QStringLiteral("x")), R::NotFound);
    QCOMPARE(store.renameFinger(alice, QStringLiteral("one"), QStringLiteral("one")), R::Failed);
    QCOMPARE(store.renameFinger(alice, QStringLiteral("one"), QStringLiteral("two")), R::Failed);
    QCOMPARE(store.renameFinger(alice, QStringLiteral("one"), QStringLiteral("../x")), R::Failed);
    // Both files must have survived the refused renames before the one that succeeds is tried.
    QCOMPARE(
        store.listFingers(alice), (QStringList {QStringLiteral("one"), QStringLiteral("two")}));
    QCOMPARE(store.renameFinger(alice, QStringLiteral("one"), QStringLiteral("three")), R::Done);
    QCOMPARE(
        store.listFingers(alice), (QStringList {QStringLiteral("three"), QStringLiteral("two")}));
}

// True means that something was removed, so deleting the same finger twice gives true and then
// false.
void TestTemplateStore::deletes()
{
    const TemplateStore store(m_root);
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("alice/full")));
    touch(m_root + QStringLiteral("alice/full/x"));
    touch(m_root + QStringLiteral("alice/one"));
    const QString alice = QStringLiteral("alice");
    QVERIFY(store.deleteFinger(alice, QStringLiteral("one")));
    QVERIFY(!store.deleteFinger(alice, QStringLiteral("one")));
    // One non-recursive removal: a non-empty directory stays.
    QVERIFY(!store.deleteFinger(alice, QStringLiteral("full")));
    QVERIFY(QFile::exists(m_root + QStringLiteral("alice/full/x")));
}

// Removes more than listFingers shows, since hidden files go as well. The id directory and its
// subdirectory remain, as do other ids and files lying directly in the root.
void TestTemplateStore::deleteAllRemovesEveryFileOfTheId()
{
    const TemplateStore store(m_root);
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("alice/subdir")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("bob")));
    touch(m_root + QStringLiteral("alice/one"));
    touch(m_root + QStringLiteral("alice/Two"));
    touch(m_root + QStringLiteral("alice/.hidden"));
    touch(m_root + QStringLiteral("bob/one"));
    touch(m_root + QStringLiteral("library-data"));
    QVERIFY(store.deleteAllFingers(QStringLiteral("alice")));
    QCOMPARE(FileTree::snapshot(m_root),
        (QStringList {QStringLiteral("alice/"), QStringLiteral("alice/subdir/"),
            QStringLiteral("bob/"), QStringLiteral("bob/one=template"),
            QStringLiteral("library-data=template")}));
    // An id without a directory counts as success, as there is nothing left to delete.
    QVERIFY(store.deleteAllFingers(QStringLiteral("nobody")));
}

void TestTemplateStore::unsafeNamesTouchNothing()
{
    // The root sits inside a folder with a file beside it, so that a path
    // escaping the root would have something to hit.
    const TemplateStore store(m_root);
    QVERIFY(QDir().mkdir(m_root + QStringLiteral("alice")));
    touch(m_root + QStringLiteral("alice/one"));
    touch(m_root + QStringLiteral("top"));
    touch(m_dir->path() + QStringLiteral("/outside"));
    // Taken of the whole temporary directory, not just the root, so that a change to "outside"
    // would show as well.
    const QStringList before = FileTree::snapshot(m_dir->path());

    const QStringList unsafe {QString(), QStringLiteral("."), QStringLiteral(".."),
        QStringLiteral("a/b"), QStringLiteral("../x"), QStringLiteral("alice/one")};
    using R = TemplateStore::Result;
    // Unsafe names get the same answers as unknown ones: an empty list, NotFound, false from
    // deleteFinger, and true from deleteAllFingers. "alice/one" matters most here, because joined
    // to the root it names a file that exists.
    for (const QString &name : unsafe) {
        QCOMPARE(store.listFingers(name), QStringList());
        QVERIFY(!store.ensureIdDirectory(name));
        QCOMPARE(
            store.renameFinger(name, QStringLiteral("one"), QStringLiteral("two")), R::NotFound);
        QCOMPARE(
            store.renameFinger(QStringLiteral("alice"), name, QStringLiteral("two")), R::NotFound);
        QVERIFY(!store.deleteFinger(name, QStringLiteral("one")));
        QVERIFY(!store.deleteFinger(QStringLiteral("alice"), name));
        QVERIFY(store.deleteAllFingers(name));
    }
    // As the new name, an unsafe one gives Failed instead of NotFound, since the source "one" does
    // exist.
    for (const QString &name : {QStringLiteral(".."), QStringLiteral("../outside2"),
             QStringLiteral("/tmp/x"), QString()}) {
        QCOMPARE(
            store.renameFinger(QStringLiteral("alice"), QStringLiteral("one"), name), R::Failed);
    }
    QCOMPARE(FileTree::snapshot(m_dir->path()), before);
}

// The file ".two" really exists, so NotFound and the refused deletion come from the name and not
// from a missing file.
void TestTemplateStore::hiddenFingerNamesTouchNothing()
{
    const TemplateStore store(m_root);
    QVERIFY(QDir().mkdir(m_root + QStringLiteral("alice")));
    touch(m_root + QStringLiteral("alice/one"));
    touch(m_root + QStringLiteral("alice/.two"));
    const QStringList before = FileTree::snapshot(m_root);
    const QString alice = QStringLiteral("alice");
    using R = TemplateStore::Result;
    QCOMPARE(
        store.renameFinger(alice, QStringLiteral(".two"), QStringLiteral("three")), R::NotFound);
    QCOMPARE(store.renameFinger(alice, QStringLiteral("one"), QStringLiteral(".three")), R::Failed);
    QVERIFY(!store.deleteFinger(alice, QStringLiteral(".two")));
    // Compared before the last call, which adds a directory to the root and would make the
    // snapshots differ.
    QCOMPARE(FileTree::snapshot(m_root), before);
    // The id itself may be hidden: only finger names may not.
    QVERIFY(store.ensureIdDirectory(QStringLiteral(".carol")));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestTemplateStore)
#include "tst_templatestore.moc"
