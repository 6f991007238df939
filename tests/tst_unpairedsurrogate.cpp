// Names holding an unpaired UTF-16 surrogate: the file system gets their
// UTF-8 form, in which such a surrogate is dropped (at the end) or replaced,
// so "..\uD800" would name the parent of the root. The bus cannot deliver
// such a name (its strings are valid UTF-8), but the template store must not
// depend on that: each is refused, and nothing in or beside the root is read
// or touched.
#include "filetree.h"
#include "templatestore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QChar high(0xD800);
const QChar low(0xDC00);

} // namespace

class TestUnpairedSurrogate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refused_data();
    void refused();
    void pairedSurrogatesStayNames();
};

void TestUnpairedSurrogate::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("dot dot, high surrogate") << QStringLiteral("..") + high;
    QTest::newRow("dot, low surrogate") << QStringLiteral(".") + low;
    QTest::newRow("high surrogate alone") << QString(high);
    QTest::newRow("low surrogate alone") << QString(low);
    QTest::newRow("replaced inside a name") << QStringLiteral("thumb") + low + QStringLiteral("x");
    QTest::newRow("pair reversed") << QString(low) + high;
}

void TestUnpairedSurrogate::refused()
{
    QFETCH(QString, name);
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString root = parent.filePath(QStringLiteral("root"));
    for (const QString &file : {QStringLiteral("root/alice/thumb"), QStringLiteral("root/stray"),
             QStringLiteral("beside")}) {
        QVERIFY(QDir().mkpath(QFileInfo(parent.filePath(file)).path()));
        QFile out(parent.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty")));
    const QStringList before = FileTree::snapshot(parent.path());
    const TemplateStore store(root);

    // As an id: the id directory would be the root's parent, or the root.
    QCOMPARE(store.listFingers(name), QStringList());
    QVERIFY(!store.ensureIdDirectory(name));
    QVERIFY(store.deleteAllFingers(name));
    QVERIFY(!store.deleteFinger(name, QStringLiteral("beside")));
    QCOMPARE(store.renameFinger(name, QStringLiteral("stray"), QStringLiteral("moved")),
        TemplateStore::Result::NotFound);
    // As a finger: the template path would be the id directory or its parent.
    QVERIFY(!store.deleteFinger(QStringLiteral("empty"), name));
    QVERIFY(!store.deleteFinger(QStringLiteral("alice"), name));
    QCOMPARE(store.renameFinger(QStringLiteral("alice"), name, QStringLiteral("moved")),
        TemplateStore::Result::NotFound);
    QCOMPARE(store.renameFinger(QStringLiteral("alice"), QStringLiteral("thumb"), name),
        TemplateStore::Result::Failed);
    QCOMPARE(FileTree::snapshot(parent.path()), before);
    QVERIFY(!TemplateStore::isSingleComponent(name));
}

void TestUnpairedSurrogate::pairedSurrogatesStayNames()
{
    // A character outside the basic plane is one name like any other.
    const QString thumbsUp = QString::fromUtf8("\xF0\x9F\x91\x8D");
    QCOMPARE(thumbsUp.size(), 2);
    QVERIFY(TemplateStore::isSingleComponent(thumbsUp));
    QVERIFY(TemplateStore::isSingleComponent(QStringLiteral("..") + thumbsUp));

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const TemplateStore store(root.path());
    QVERIFY(store.ensureIdDirectory(thumbsUp));
    QFile file(store.templatePath(thumbsUp, thumbsUp));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(store.listFingers(thumbsUp), QStringList {thumbsUp});
    QVERIFY(store.deleteFinger(thumbsUp, thumbsUp));
    QCOMPARE(store.listFingers(thumbsUp), QStringList());
}

QTEST_GUILESS_MAIN(TestUnpairedSurrogate)
#include "tst_unpairedsurrogate.moc"
