// Listing, renaming and deleting enrolled fingers over the bus: replies,
// library refreshes and the exact effect on the template tree.
#include "expectedtexts.h"
#include "filetree.h"
#include "replyoutcome.h"
#include "servicefixture.h"
#include "serviceprocess.h"
#include "simulatorcontrol.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace {

using Proxy = ServiceFixture::Proxy;

const QString refresh = QStringLiteral("FpRefreshTemplates");

// One finger-management call by name; a listing comes back as "[a,b]" so
// that every method fits one table column.
QString invoke(Proxy &proxy, const QString &method, const QString &id, const QString &finger,
    const QString &newName)
{
    if (method == QLatin1String("list")) {
        QDBusPendingReply<QStringList> reply = proxy.ListFingers(id);
        reply.waitForFinished();
        if (reply.isError())
            return replyOutcome(reply);
        return QLatin1Char('[') + reply.value().join(QLatin1Char(',')) + QLatin1Char(']');
    }
    if (method == QLatin1String("rename"))
        return replyOutcome(proxy.RenameFinger(id, finger, newName));
    if (method == QLatin1String("delete"))
        return replyOutcome(proxy.DeleteFinger(id, finger));
    if (method == QLatin1String("deleteAll"))
        return replyOutcome(proxy.DeleteAllFingers(id));
    return QStringLiteral("no such method in the test: ") + method;
}

// The library calls made since the first `skip` records. The daemon serves
// calls one after another, so once a later call is answered, every library
// call of the earlier one is recorded, even one made after its reply left.
QStringList libraryCallsSince(Proxy &proxy, const SimulatorControl &simulator, int skip)
{
    proxy.ListFingers(QString()).waitForFinished();
    return simulator.callNamesAfter(skip);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A listing in the notation of the listing table, as far as it matches the
// expected items in turn: the names of a tie ("a|A") that come next in any
// order are written as that item. The rest follows name by name.
QStringList inTableNotation(const QStringList &listing, const QStringList &listed)
{
    QStringList items;
    int next = 0;
    for (const QString &item : listed) {
        const QStringList names = item.split(QLatin1Char('|'));
        if (sorted(listing.mid(next, names.size())) != sorted(names))
            break;
        items << item;
        next += names.size();
    }
    return items + listing.mid(next);
}

} // namespace

class TestFingers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void listing_data();
    void listing();
    void operations_data();
    void operations();
    void unsafeNames_data();
    void unsafeNames();
    void noClaimNeeded_data();
    void noClaimNeeded();

private:
    ServiceFixture m_fixture;
};

void TestFingers::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestFingers::cleanup()
{
    m_fixture.stop();
}

void TestFingers::listing_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("id");
    // In order; names equal in lower case come in no fixed order among
    // themselves, so such a tie is one item, "a|A".
    QTest::addColumn<QStringList>("listed");

    const auto files = [](const QString &id, const QStringList &names) {
        QStringList tree;
        for (const QString &name : names)
            tree << id + '/' + name + "=template";
        return tree;
    };
    // "Delta" tells a case-insensitive order from a byte order.
    QTest::newRow("files and links to files, sorted without case")
        << QStringList {"alice/beta=b", "alice/Alpha=a", "alice/gamma=g", "alice/Delta=d",
               "alice/epsilon->beta", "alice/.hidden=h", "alice/sub/inner=i", "alice/dirlink->sub",
               "alice/broken->missing"}
        << "alice" << QStringList {"Alpha", "beta", "Delta", "epsilon", "gamma"};
    QTest::newRow("unknown id") << QStringList {"alice/thumb=T"} << "carol" << QStringList();
    QTest::newRow("no name") << QStringList {"thumb=T"} << "" << QStringList();
    QTest::newRow("parent") << QStringList {"thumb=T"} << ".." << QStringList();
    QTest::newRow("empty id directory") << QStringList {"empty/"} << "empty" << QStringList();
    QTest::newRow("one finger") << files("one", {"thumb"}) << "one" << QStringList {"thumb"};
    const QStringList ties {
        "beta", "Alpha", "gamma", "alpha", "ALPHA", "B", "b", "a b", "a-b", "A_b", "10", "9"};
    QTest::newRow("case, punctuation and digits")
        << files("ties", ties) << "ties"
        << QStringList {
               "10", "9", "a b", "a-b", "A_b", "Alpha|alpha|ALPHA", "B|b", "beta", "gamma"};
    QStringList many;
    QStringList manyListed;
    for (const QString digit : {"0", "1", "2", "3", "4", "5", "6", "7"}) {
        many << "finger-" + digit << "FINGER-" + digit << "Finger-" + digit;
        manyListed << "finger-" + digit + "|FINGER-" + digit + "|Finger-" + digit;
    }
    QTest::newRow("24 names, ties of three") << files("many", many) << "many" << manyListed;
    QStringList spread;
    QStringList spreadListed;
    // Compared as text: 10 to 12 come between 1 and 2.
    for (const QString number :
        {"0", "1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}) {
        const QStringList cases {"ab" + number, "AB" + number, "Ab" + number, "aB" + number};
        spread << cases;
        spreadListed << cases.join('|');
    }
    QTest::newRow("52 names, ties of four") << files("spread", spread) << "spread" << spreadListed;
    // By the lower-case forms, code unit by code unit, not by locale: "İ"
    // lower-cases to "i" and a combining dot above (U+0307), which sorts
    // after the "s" of "istanbul".
    const QStringList unicode {
        "Äpfel", "äpfel", "Zebra", "ß", "SS", "İstanbul", "istanbul", "Ǆ", "ǆ", "Ω", "ω", "😀", "ﬀ"};
    QTest::newRow("beyond ASCII") << files("unicode", unicode) << "unicode"
                                  << QStringList {"istanbul", "İstanbul", "SS", "Zebra", "ß",
                                         "Äpfel|äpfel", "Ǆ|ǆ", "Ω|ω", "😀", "ﬀ"};
    // To the filter a symbolic link that resolves counts as a file unless it
    // leads to a directory: a link to a fifo is listed, the fifo itself not.
    QTest::newRow("kinds of entries")
        << QStringList {"mixed/thumb=T", "mixed/.hidden=H", "mixed/sub/", "mixed/link->link.target",
               "mixed/link.target=L", "mixed/dirlink->dirlink.d", "mixed/dirlink.d/",
               "mixed/broken->nowhere", "mixed/pipe (special)", "mixed/pipelink->pipelink.fifo",
               "mixed/pipelink.fifo (special)"}
        << "mixed" << QStringList {"link", "link.target", "pipelink", "thumb"};
    const QStringList linked {"linked->linked.d", "linked.d/b=b", "linked.d/A=a"};
    QTest::newRow("id directory is a link") << linked << "linked" << QStringList {"A", "b"};
    QTest::newRow("id is a file") << QStringList {"plain=P"} << "plain" << QStringList();
    QTest::newRow("id is a broken link")
        << QStringList {"dangling->nowhere"} << "dangling" << QStringList();
    QTest::newRow("id is a fifo") << QStringList {"fifo (special)"} << "fifo" << QStringList();
}

void TestFingers::listing()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, id);
    QFETCH(QStringList, listed);

    QVERIFY(FileTree::make(m_fixture.service().root(), tree));
    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    Proxy &proxy = m_fixture.proxy();
    const int before = simulator.recordCount();

    QDBusPendingReply<QStringList> reply = proxy.ListFingers(id);
    QCOMPARE(replyOutcome(reply), QString());
    QCOMPARE(inTableNotation(reply.value(), listed).join(" / "), listed.join(" / "));
    QCOMPARE(libraryCallsSince(proxy, simulator, before), QStringList());
}

// Each row runs on a fresh daemon and this tree; the expected tree after the
// call is this one less `removed` plus `added`.
static const QStringList operationsTree {
    QStringLiteral("alice/"),
    QStringLiteral("alice/thumb=T"),
    QStringLiteral("alice/index=I"),
    QStringLiteral("alice/linked->thumb"),
    QStringLiteral("alice/.hidden=H"),
    QStringLiteral("alice/sub/"),
    QStringLiteral("alice/sub/deep=D"),
    // Points out of the id directory, where nothing may be written.
    QStringLiteral("alice/dangling->../escaped"),
    QStringLiteral("bob/"),
    QStringLiteral("bob/thumb=B"),
    QStringLiteral("empty/"),
    QStringLiteral("stray=S"),
};

void TestFingers::operations_data()
{
    QTest::addColumn<QStringList>("call"); // method, id, finger, new name
    QTest::addColumn<QString>("pinned"); // a finger made unremovable first
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("refreshed");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("added");

    const auto row = [](const char *name, const char *call, const QString &reply, bool refreshed,
                         const QStringList &removed = {}, const QStringList &added = {},
                         const QString &pinned = {}) {
        QTest::newRow(name) << QString::fromLatin1(call).split(QLatin1Char(' ')) << pinned << reply
                            << refreshed << removed << added;
    };
    const QString notExists = expected::renameUnknownFinger;
    const QString renameFailed = expected::renameFailed;
    const QString deleteFailed = expected::deleteFingerFailed;

    row("rename", "rename alice thumb ring", {}, true, {"alice/thumb=T"}, {"alice/ring=T"});
    row("rename a link moves the link", "rename alice linked ring", {}, true,
        {"alice/linked->thumb"}, {"alice/ring->thumb"});
    row("rename a directory", "rename alice sub ring", {}, true, {"alice/sub/", "alice/sub/deep=D"},
        {"alice/ring/", "alice/ring/deep=D"});
    row("rename onto an existing finger", "rename alice thumb index", renameFailed, true);
    row("rename onto a dangling link", "rename alice thumb dangling", renameFailed, true);
    row("rename to the same name", "rename alice thumb thumb", renameFailed, true);
    row("rename a missing finger", "rename alice pinky ring", notExists, false);
    row("rename a dangling link", "rename alice dangling ring", notExists, false);

    row("delete", "delete alice thumb", {}, true, {"alice/thumb=T"});
    row("delete the last finger, the id directory stays", "delete bob thumb", {}, true,
        {"bob/thumb=B"});
    row("delete a link, not its target", "delete alice linked", {}, true, {"alice/linked->thumb"});
    row("delete a missing finger", "delete alice pinky", deleteFailed, false);
    row("delete a non-empty directory", "delete alice sub", deleteFailed, false);

    // Every file of the id, hidden ones too: the library loads them all.
    // Other ids, the subdirectory and the root's own files stay.
    row("delete all", "deleteAll alice", {}, true,
        {"alice/.hidden=H", "alice/index=I", "alice/linked->thumb", "alice/thumb=T"});
    row("delete all, empty id directory", "deleteAll empty", {}, true);
    row("delete all, unknown id", "deleteAll carol", {}, true);
    // "index" comes first: the fingers after it are still removed.
    row("delete all, one removal fails", "deleteAll alice", expected::deleteAllFailed, true,
        {"alice/.hidden=H", "alice/linked->thumb", "alice/thumb=T"}, {}, QStringLiteral("index"));
}

void TestFingers::operations()
{
    QFETCH(QStringList, call);
    QFETCH(QString, pinned);
    QFETCH(QString, reply);
    QFETCH(bool, refreshed);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, added);
    const QString id = call.value(1);

    QVERIFY_SERVICE_STARTS(m_fixture);
    ServiceProcess &service = m_fixture.service();
    QVERIFY(FileTree::make(service.root(), operationsTree));
    QCOMPARE(FileTree::snapshot(service.root()), sorted(operationsTree));
    if (!pinned.isEmpty()) {
        // A mount point cannot be unlinked (EBUSY), not even by root; the
        // mount exists only in the daemon's namespace, which ends with it.
        const QString path = QStringLiteral("/var/lib/goodix/%1/%2").arg(id, pinned);
        QCOMPARE(
            service.runInNamespace({QStringLiteral("mount"), QStringLiteral("--bind"), path, path}),
            0);
    }
    SimulatorControl &simulator = m_fixture.simulator();
    Proxy &proxy = m_fixture.proxy();
    const int before = simulator.recordCount();

    QCOMPARE(invoke(proxy, call.value(0), id, call.value(2), call.value(3)), reply);
    QCOMPARE(libraryCallsSince(proxy, simulator, before),
        refreshed ? QStringList {refresh} : QStringList());
    QStringList after = operationsTree;
    for (const QString &entry : qAsConst(removed))
        QVERIFY2(after.removeOne(entry), qPrintable(entry));
    QCOMPARE(FileTree::snapshot(service.root()), sorted(after + added));
}

void TestFingers::unsafeNames_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("finger");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("refreshed");

    const auto row
        = [](const QString &title, const char *method, const QString &id, const QString &finger,
              const QString &newName, const QString &reply, bool refreshed) {
              QTest::newRow(title.toUtf8().constData())
                  << method << id << finger << newName << reply << refreshed;
          };
    const QStringList unsafe {"", ".", "..", "a/b", "../x"};
    for (const QString &name : unsafe) {
        const QString shown = QLatin1Char('"') + name + QLatin1Char('"');
        row("list id " + shown, "list", name, {}, {}, "[]", false);
        row("rename in id " + shown, "rename", name, "thumb", "renamed",
            expected::renameUnknownFinger, false);
        row("delete in id " + shown, "delete", name, "thumb", {}, expected::deleteFingerFailed,
            false);
        row("delete all in id " + shown, "deleteAll", name, {}, {}, "", true);
        row("rename finger " + shown, "rename", "alice", name, "renamed",
            expected::renameUnknownFinger, false);
        // "empty/" would name an empty directory, which a removal would take.
        row("delete finger " + shown, "delete", name.contains(QLatin1Char('/')) ? "alice" : "empty",
            name, {}, expected::deleteFingerFailed, false);
        // "../x" exists, so "../y" is the name that would create something.
        const QString target = name == QLatin1String("../x") ? QStringLiteral("../y") : name;
        row("rename to \"" + target + '"', "rename", "bob", "thumb", target, expected::renameFailed,
            true);
    }
    // A hidden name is no finger's: nothing lists it, though the library
    // would load it.
    row("rename hidden finger", "rename", "alice", ".thumb", "renamed",
        expected::renameUnknownFinger, false);
    row("delete hidden finger", "delete", "alice", ".thumb", {}, expected::deleteFingerFailed,
        false);
    row("rename to a hidden name", "rename", "bob", "thumb", ".thumb", expected::renameFailed,
        true);
}

void TestFingers::unsafeNames()
{
    QFETCH(QString, method);
    QFETCH(QString, id);
    QFETCH(QString, finger);
    QFETCH(QString, newName);
    QFETCH(QString, reply);
    QFETCH(bool, refreshed);

    QVERIFY_SERVICE_STARTS(m_fixture);
    ServiceProcess &service = m_fixture.service();
    // Something for every unsafe name to hit if it reached the file system.
    QVERIFY(FileTree::make(service.root(),
        {QStringLiteral("thumb=in root"), QStringLiteral("x=x in root"),
            QStringLiteral("a/b/thumb=decoy id"), QStringLiteral("alice/thumb=T"),
            QStringLiteral("alice/.thumb=hidden"), QStringLiteral("alice/a/b=nested"),
            QStringLiteral("bob/thumb=B"), QStringLiteral("bob/a/"), QStringLiteral("empty/")}));
    QVERIFY(FileTree::make(service.varLib(),
        {QStringLiteral("thumb=beside root"), QStringLiteral("x/thumb=beside root too")}));
    const QString folder = QFileInfo(service.root()).path();
    QVERIFY(FileTree::make(folder, {QStringLiteral("thumb=beside root, test side")}));
    const QStringList changing {QStringLiteral("log"), QStringLiteral("sim/calls")};
    const auto everything = [&] {
        QStringList all;
        for (const QString &entry : FileTree::snapshot(folder, changing))
            all << QStringLiteral("test: ") + entry;
        for (const QString &entry : FileTree::snapshot(service.varLib()))
            all << QStringLiteral("daemon: ") + entry;
        return all;
    };
    const QStringList snapshot = everything();
    QVERIFY(snapshot.contains(QStringLiteral("daemon: goodix/alice/a/b=nested")));
    SimulatorControl &simulator = m_fixture.simulator();
    Proxy &proxy = m_fixture.proxy();
    const int before = simulator.recordCount();

    QCOMPARE(invoke(proxy, method, id, finger, newName), reply);
    QCOMPARE(libraryCallsSince(proxy, simulator, before),
        refreshed ? QStringList {refresh} : QStringList());
    QCOMPARE(everything(), snapshot);
}

void TestFingers::noClaimNeeded_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("nobody holds the claim") << QString();
    QTest::newRow("another id holds the claim") << QStringLiteral("bob");
}

void TestFingers::noClaimNeeded()
{
    QFETCH(QString, holder);
    QVERIFY_SERVICE_STARTS(m_fixture);
    ServiceProcess &service = m_fixture.service();
    QVERIFY(FileTree::make(
        service.root(), {QStringLiteral("alice/thumb=T"), QStringLiteral("alice/index=I")}));
    const auto holding = m_fixture.proxyOn(m_fixture.bus().connect(QStringLiteral("holder")));
    if (!holder.isEmpty())
        QCOMPARE(replyOutcome(holding->Claim(holder, true)), QString());
    const int state = holding->state();
    QCOMPARE(state, holder.isEmpty() ? 1 : 2);

    SimulatorControl &simulator = m_fixture.simulator();
    // A connection that never claimed, managing an id that does not hold the claim.
    const auto proxy = m_fixture.proxyOn(m_fixture.bus().connect(QStringLiteral("manager")));
    const int before = simulator.recordCount();
    const QString alice = QStringLiteral("alice");
    QCOMPARE(
        invoke(*proxy, QStringLiteral("list"), alice, {}, {}), QStringLiteral("[index,thumb]"));
    QCOMPARE(invoke(*proxy, QStringLiteral("rename"), alice, QStringLiteral("thumb"),
                 QStringLiteral("ring")),
        QString());
    QCOMPARE(
        invoke(*proxy, QStringLiteral("delete"), alice, QStringLiteral("index"), {}), QString());
    QCOMPARE(invoke(*proxy, QStringLiteral("list"), alice, {}, {}), QStringLiteral("[ring]"));
    QCOMPARE(invoke(*proxy, QStringLiteral("deleteAll"), alice, {}, {}), QString());
    QCOMPARE(FileTree::snapshot(service.root()), QStringList {QStringLiteral("alice/")});
    QCOMPARE(
        libraryCallsSince(*proxy, simulator, before), (QStringList {refresh, refresh, refresh}));
    // Managing fingers leaves the claim as it was.
    QCOMPARE(holding->state(), state);
}

QTEST_GUILESS_MAIN(TestFingers)
#include "tst_fingers.moc"
