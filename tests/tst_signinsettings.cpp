// The administrator's sign-in settings and the lid's state as the PAM module
// and the bridge read them: the settings file's lines, the files it must not
// trust, the kernel's ACPI lid files, and logind's LidClosed (python3-dbusmock
// on the test bus) with its announcements.
#include "filetree.h"
#include "lidstate.h"
#include "logindmock.h"
#include "sdbusresource.h"
#include "signinsettings.h"
#include "testbus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks how settings text becomes values and complaints, when a settings file is believed, and
// which source answers for the lid. The parsing tests call SignInSettings::parse() on text in
// memory, while fileTrust() goes through read() with files of chosen owner and mode. The lid tests
// first use LidState with a folder tree alone, then with a private bus on which a mock logind
// appears partway through. Rows are built so that a wrong source or a wrongly accepted file gives
// a different answer from the right one.
class TestSignInSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void passwordRules_data();
    void passwordRules();
    void fileTrust_data();
    void fileTrust();
    void acpiLid_data();
    void acpiLid();
    void logindLid();
};

void TestSignInSettings::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("lidClosedMeansPassword");
    QTest::addColumn<QStringList>("complaints");

    // No text means no complaint and the default, which is true.
    QTest::newRow("empty") << QByteArray() << true << QStringList();
    QTest::newRow("off") << QByteArray("lid-closed-means-password = no\n") << false
                         << QStringList();
    // Blanks around key and value are trimmed, and so is the carriage return of a CRLF line; the
    // last line needs no newline.
    QTest::newRow("spacing, CRLF, no final newline")
        << QByteArray("\t lid-closed-means-password=off \r") << false << QStringList();
    QTest::newRow("comment and blank lines")
        << QByteArray("# lid-closed-means-password = no\n\n   \n") << true << QStringList();
    // A repeated key is no error: the later yes replaces the earlier no without a complaint.
    QTest::newRow("the last line wins")
        << QByteArray("lid-closed-means-password = no\nlid-closed-means-password = yes\n") << true
        << QStringList();
    QTest::newRow("unknown key beside a known one")
        << QByteArray("finger-tries = 3\nlid-closed-means-password = false\n") << false
        << QStringList {"conf:1: unknown setting \"finger-tries\"; ignored"};
    // A # begins a comment at the start of a line, not after a value. The value here is all of "no
    // # USB reader", which is unreadable, so the setting stays true.
    QTest::newRow("unreadable value keeps the default")
        << QByteArray("lid-closed-means-password = no # USB reader\n") << true
        << QStringList {"conf:1: \"no # USB reader\" is not a value of "
                        "lid-closed-means-password; its default kept"};
    // The blank first line is counted too, hence the 2 in the complaint.
    QTest::newRow("not a setting") << QByteArray("\nlid-closed-means-password\n") << true
                                   << QStringList {"conf:2: not a \"key = value\" line; ignored"};
}

void TestSignInSettings::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, lidClosedMeansPassword);
    QFETCH(QStringList, complaints);
    // The second argument is the name that complaints begin with, as in "conf:1:".
    const SignInSettings settings = SignInSettings::parse(text.toStdString(), "conf");
    QCOMPARE(settings.lidClosedMeansPassword, lidClosedMeansPassword);
    QStringList got;
    // Turned into a QStringList so that QCOMPARE checks number, order and wording at once.
    for (const std::string &complaint : settings.complaints)
        got << QString::fromStdString(complaint);
    QCOMPARE(got, complaints);
}

void TestSignInSettings::passwordRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxFailedAttempts");
    QTest::addColumn<bool>("passwordAfterBoot");
    QTest::addColumn<int>("maxHoursSincePassword");
    QTest::addColumn<QStringList>("complaints");

    QTest::newRow("defaults") << QByteArray() << 5 << true << 48 << QStringList();
    QTest::newRow("each changed") << QByteArray(
        "failed-fingers-before-password = 3\npassword-after-start = no\n"
        "hours-before-password = 72\n")
                                  << 3 << false << 72 << QStringList();
    // 0 is a valid count and is kept as 0, not replaced by the default as an unreadable value
    // would be.
    QTest::newRow("each off") << QByteArray(
        "failed-fingers-before-password = 0\npassword-after-start = off\n"
        "hours-before-password = 0\n")
                              << 0 << false << 0 << QStringList();
    // A sign, a unit, a count out of range and a number too large for 32 bits are each refused
    // whole: "48h" is not read as 48. Both keys come twice, and each bad line gets its own
    // complaint.
    QTest::newRow("unreadable counts keep the defaults")
        << QByteArray("failed-fingers-before-password = -1\nhours-before-password = 48h\n"
                      "failed-fingers-before-password = 1001\nhours-before-password = "
                      "99999999999\n")
        << 5 << true << 48
        << QStringList {"conf:1: \"-1\" is not a value of failed-fingers-before-password; its "
                        "default kept",
               "conf:2: \"48h\" is not a value of hours-before-password; its default kept",
               "conf:3: \"1001\" is not a value of failed-fingers-before-password; its default "
               "kept",
               "conf:4: \"99999999999\" is not a value of hours-before-password; its default "
               "kept"};
}

void TestSignInSettings::passwordRules()
{
    QFETCH(QByteArray, text);
    QFETCH(int, maxFailedAttempts);
    QFETCH(bool, passwordAfterBoot);
    QFETCH(int, maxHoursSincePassword);
    QFETCH(QStringList, complaints);
    const SignInSettings settings = SignInSettings::parse(text.toStdString(), "conf");
    // The three values belong to one passwordRules member, apart from the lid setting, which
    // parse() covers.
    QCOMPARE(settings.passwordRules.maxFailedAttempts, maxFailedAttempts);
    QCOMPARE(settings.passwordRules.passwordAfterBoot, passwordAfterBoot);
    QCOMPARE(settings.passwordRules.maxHoursSincePassword, maxHoursSincePassword);
    QStringList got;
    for (const std::string &complaint : settings.complaints)
        got << QString::fromStdString(complaint);
    QCOMPARE(got, complaints);
}

void TestSignInSettings::fileTrust_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<bool>("lidClosedMeansPassword");
    QTest::addColumn<QString>("complaint");

    // The file says no while the default is yes. A false result therefore proves that the file was
    // read, and a true one that it was left aside.
    const QString off = "sign-in.conf=lid-closed-means-password = no\n";
    QTest::newRow("root's, 0644") << off << 0644 << 0u << false << QString();
    QTest::newRow("root's, 0600") << off << 0600 << 0u << false << QString();
    // A missing file is normal and brings no complaint. Its mode and owner are unused, since the
    // empty entry makes the test create nothing.
    QTest::newRow("missing") << QString() << 0 << 0u << true << QString();
    // The test gives the file to group 0, so write permission is refused even when the group is
    // root's.
    QTest::newRow("group may write") << off << 0664 << 0u << true << "not root's alone";
    QTest::newRow("others may write") << off << 0646 << 0u << true << "not root's alone";
    QTest::newRow("another owner") << off << 0644 << 65534u << true << "not root's alone";
    QTest::newRow("a folder") << "sign-in.conf/" << 0755 << 0u << true << "not a regular file";
    // Opening a fifo for reading normally waits for a writer, and none comes here, so read() must
    // also return without hanging.
    QTest::newRow("a fifo") << "sign-in.conf (special)" << 0644 << 0u << true
                            << "not a regular file";
}

void TestSignInSettings::fileTrust()
{
    QFETCH(QString, entry);
    QFETCH(int, mode);
    QFETCH(uint, owner);
    QFETCH(bool, lidClosedMeansPassword);
    QFETCH(QString, complaint);
    // Giving a file to another user needs root, and so does making one that root owns.
    if (::geteuid() != 0)
        QSKIP("the files' owners need root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("sign-in.conf");
    if (!entry.isEmpty()) {
        QVERIFY(FileTree::make(dir.path(), {entry}));
        const QByteArray name = QFile::encodeName(path);
        // Sets the mode outright, since the umask may have taken bits such as group write from the
        // new file.
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        QCOMPARE(::lchown(name.constData(), owner, 0), 0);
    }
    const SignInSettings settings = SignInSettings::read(path.toStdString());
    QCOMPARE(settings.lidClosedMeansPassword, lidClosedMeansPassword);
    // Either no complaint at all or exactly one: a refused file must not also bring complaints
    // about its lines.
    if (complaint.isEmpty()) {
        QCOMPARE(settings.complaints.size(), size_t(0));
    } else {
        QCOMPARE(settings.complaints.size(), size_t(1));
        QVERIFY2(QString::fromStdString(settings.complaints.front()).contains(complaint),
            settings.complaints.front().c_str());
    }
}

// Where known is false, closed must be false as well, because acpiLid() compares it with
// LidState::closed() in each row.
void TestSignInSettings::acpiLid_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("closed");

    QTest::newRow("no folder") << QStringList() << false << false;
    QTest::newRow("no lid") << QStringList {"lid/"} << false << false;
    QTest::newRow("open") << QStringList {"lid/LID0/state=state:      open\n"} << true << false;
    QTest::newRow("closed") << QStringList {"lid/LID0/state=state:      closed\n"} << true << true;
    // One closed lid is enough to count as closed, even with an open one read before it.
    QTest::newRow("one of two closed")
        << QStringList {"lid/LID0/state=state:      open\n", "lid/LID1/state=state:      closed\n"}
        << true << true;
    // A state that cannot be read is passed over as long as another lid gives an answer.
    QTest::newRow("unreadable state beside an open one")
        << QStringList {"lid/LID0/state=state:      open\n", "lid/LID1/state=lid: unknown\n"}
        << true << false;
    QTest::newRow("a state of no meaning")
        << QStringList {"lid/LID/state=state: ajar\n"} << false << false;
}

void TestSignInSettings::acpiLid()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, known);
    QFETCH(bool, closed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(FileTree::make(dir.path(), tree));
    const std::string folder = dir.filePath("lid").toStdString();
    bool lidClosed = false;
    QCOMPARE(LidState::acpiLidClosed(folder, &lidClosed), known);
    // The output is compared just when the call claims to know the state.
    if (known)
        QCOMPARE(lidClosed, closed);
    // Without a bus the kernel's state is the answer; without one the lid
    // counts as open.
    LidState::Source source = LidState::Source::Logind;
    // source starts as Logind, an answer that is impossible without a bus, so the value checked
    // next must have been set by this call.
    QCOMPARE(LidState::closed(nullptr, 0, &source, folder), closed);
    QCOMPARE(source, known ? LidState::Source::Acpi : LidState::Source::None);
}

void TestSignInSettings::logindLid()
{
    TestBus bus;
    QVERIFY2(bus.start(), qPrintable(bus.errorString()));
    QTemporaryDir dir;
    // The kernel's file says open throughout, while logind will first say closed. The answer alone
    // thus shows which of the two was asked.
    QVERIFY(FileTree::make(dir.path(), {"lid/LID0/state=state:      open\n"}));
    const std::string acpi = dir.filePath("lid").toStdString();

    SdBus connection;
    QVERIFY(sd_bus_new(out(connection)) >= 0);
    // The address and the client setting have to be in place before sd_bus_start(). Being a bus
    // client makes the connection greet the bus daemon, without which it could not exchange
    // messages there.
    QVERIFY(sd_bus_set_address(connection.get(), bus.address().toUtf8().constData()) >= 0);
    QVERIFY(sd_bus_set_bus_client(connection.get(), 1) >= 0);
    QVERIFY(sd_bus_start(connection.get()) >= 0);

    // Without logind on the bus: the kernel's state.
    LidState::Source source = LidState::Source::None;
    // Has to run before the mock starts: logind's absence is what is tested, and it must lead to
    // the kernel's state, not to an error.
    QCOMPARE(LidState::closed(connection.get(), 1000000, &source, acpi), false);
    QCOMPARE(source, LidState::Source::Acpi);

    LogindMock logind(bus.address());
    QVERIFY2(logind.start(true), qPrintable(logind.errorString()));
    QCOMPARE(LidState::closed(connection.get(), 1000000, &source, acpi), true);
    QCOMPARE(source, LidState::Source::Logind);

    // Its announcement of the lid, as a watcher receives it.
    QVERIFY(
        sd_bus_add_match(connection.get(), nullptr, LidState::logindChangesMatch, nullptr, nullptr)
        >= 0);
    QVERIFY2(logind.setLidClosed(false), qPrintable(logind.errorString()));
    // Both start as the opposite of what is expected, so the right values must come from the
    // message.
    bool closed = true;
    bool known = false;
    bool concerns = false;
    // Ends at the first signal about the lid. The bound keeps a missing signal from hanging the
    // test: 100 waits of 50 ms make 5 seconds at most.
    for (int round = 0; round < 100 && !concerns; ++round) {
        SdBusMessage message;
        const int got = sd_bus_process(connection.get(), out(message));
        QVERIFY(got >= 0);
        // Other messages can arrive on the connection too, so changeConcernsLid() is given
        // PropertiesChanged signals alone. A result of 0 means nothing was left to process, and
        // then it pays to wait.
        if (message
            && sd_bus_message_is_signal(
                message.get(), "org.freedesktop.DBus.Properties", "PropertiesChanged"))
            concerns = LidState::changeConcernsLid(message.get(), &closed, &known);
        else if (got == 0)
            sd_bus_wait(connection.get(), 50000);
    }
    QVERIFY(concerns);
    QVERIFY(known);
    QCOMPARE(closed, false);
    // Asking again must agree with the announcement. As the kernel's file also says open, the
    // source is checked too.
    QCOMPARE(LidState::closed(connection.get(), 1000000, &source, acpi), false);
    QCOMPARE(source, LidState::Source::Logind);
}

// Runs without a display; the bus connection is driven by hand in the loop above, not by Qt's
// event loop.
QTEST_GUILESS_MAIN(TestSignInSettings)

#include "tst_signinsettings.moc"
