// What systemd learns from tarvel (a socket standing in for systemd's notify
// socket), and when tarvel warns about the machine's clock.
#include "report/ServiceStatus.h"
#include "platform/ClockSync.h"
#include "report/ClockLines.h"
#include "platform/ServiceNotify.h"

#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// A datagram socket bound where systemd's would be, named in NOTIFY_SOCKET as
// systemd names it: a path, or @name for the abstract namespace.
class FakeSystemd
{
public:
    // The name is published only after the socket is bound, so a notification sent once the
    // constructor returns finds a receiver. The name belongs to the whole process, which is why
    // each test makes its own instance and lets it go at the end.
    explicit FakeSystemd(const QByteArray &pName)
    {
        // Non-blocking, because message() is also used to prove silence: with an empty queue a
        // blocking recv would hang the test instead of giving "(none)".
        mSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address already supplies the NUL that ends a path. An abstract name has its
        // '@' replaced by a NUL and is told apart by length alone, so bind gets exactly the name's
        // size; counting the zeros behind it would make a different name.
        std::memcpy(address.sun_path, pName.constData(), size_t(pName.size()));
        if (pName.startsWith('@'))
            address.sun_path[0] = '\0';
        ::bind(mSocket, reinterpret_cast<sockaddr *>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + size_t(pName.size())));
        qputenv("NOTIFY_SOCKET", pName);
    }
    // Later tests run in the same process and would otherwise inherit a name nobody listens on.
    // The socket file of a path is left to the QTemporaryDir, which the tests declare first so
    // that it outlives this object.
    ~FakeSystemd()
    {
        qunsetenv("NOTIFY_SOCKET");
        ::close(mSocket);
    }
    // The next message, or "(none)" when nothing came.
    QByteArray message() const
    {
        char buffer[4096];
        // One recv takes one whole datagram, so successive calls return the messages one by one in
        // the order sent. Any receive error, not only an empty queue, reads as "(none)".
        const ssize_t size = ::recv(mSocket, buffer, sizeof buffer, 0);
        return size < 0 ? QByteArray("(none)") : QByteArray(buffer, int(size));
    }

private:
    int mSocket = -1;
};
#endif

} // namespace

// Qt Test runs the slots in the order declared here, and feeds each one the rows of the function
// with the same name plus _data.
class TestService : public QObject
{
    Q_OBJECT

private slots:
    void notifySocket_data();
    void notifySocket();
    void withoutSystemd();
    void statusLines();
    void timeLeft_data();
    void timeLeft();
    void clockDecision_data();
    void clockDecision();
};

void TestService::notifySocket_data()
{
    QTest::addColumn<bool>("abstract");
    QTest::newRow("a path") << false;
    QTest::newRow("the abstract namespace") << true;
}

void TestService::notifySocket()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, abstract);
    QTemporaryDir dir;
    // Abstract names live outside the temporary folder and are shared across the machine's network
    // namespace, so the process id keeps two test runs at once from colliding.
    const QByteArray name = abstract ? "@tarvel-test-" + QByteArray::number(QCoreApplication::applicationPid())
                                     : QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    const FakeSystemd systemd(name);
    QString problem;
    QVERIFY(notifyService("READY=1\nSTATUS=Counting", &problem));
    QVERIFY(problem.isEmpty());
    // message() does not wait, so this also requires the datagram to have been sent by the time
    // notifyService returns.
    QCOMPARE(systemd.message(), QByteArray("READY=1\nSTATUS=Counting"));
#else
    QSKIP("systemd's notify socket exists only on Linux");
#endif
}

// A false result has two meanings here: with no variable set it comes without a problem text,
// while a named socket that cannot be reached gives one.
void TestService::withoutSystemd()
{
    qunsetenv("NOTIFY_SOCKET");
    QString problem;
    QVERIFY(!notifyService("STATUS=nobody listens", &problem));
    QVERIFY(problem.isEmpty());
#ifdef Q_OS_UNIX
    // A socket that is not there: its problem once, and no second try.
    QTemporaryDir dir;
    qputenv("NOTIFY_SOCKET", QFile::encodeName(dir.filePath(QStringLiteral("gone"))));
    QVERIFY(!notifyService("STATUS=one", &problem));
    QVERIFY(!problem.isEmpty());
    // Cleared so that the check after the second call sees only what that call wrote.
    problem.clear();
    QVERIFY(!notifyService("STATUS=two", &problem));
    QVERIFY(problem.isEmpty());
    qunsetenv("NOTIFY_SOCKET");
#endif
}

// One ServiceStatus lives through the whole test, so each expectation depends on the lines sent
// before it; reordering the calls changes what counts as new.
void TestService::statusLines()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const FakeSystemd systemd(QFile::encodeName(dir.filePath(QStringLiteral("notify"))));
    ServiceStatus status;
    const QDateTime event(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC);
    // Ready with the first line, and nothing twice.
    status.update(QStringLiteral("Event at X, in 12 min; connecting to h port 1"));
    QCOMPARE(systemd.message(), QByteArray("READY=1\nSTATUS=Event at X, in 12 min; connecting to h port 1"));
    status.update(QStringLiteral("Event at X, in 12 min; connecting to h port 1"));
    QCOMPARE(systemd.message(), QByteArray("(none)"));
    // Counting down: once a minute, however often the button is refreshed.
    status.countingDown(event, 12 * 60000 + 5000, QStringLiteral("h port 1"));
    // 12 min 5 s must give the same line as exactly 12 min, because the text holds whole minutes
    // only.
    QCOMPARE(systemd.message(), "STATUS=" + ServiceStatus::countdownLine(event, 12 * 60000, QStringLiteral("connected to h port 1")).toUtf8());
    status.countingDown(event, 12 * 60000 + 4000, QStringLiteral("h port 1"));
    // Exactly 12 min is still the same minute as 12 min 5 s, so neither refresh may send anything.
    status.countingDown(event, 12 * 60000, QStringLiteral("h port 1"));
    QCOMPARE(systemd.message(), QByteArray("(none)"));
    // Minutes are rounded down: 11 min 59 s reads as 11, which makes the line new.
    status.countingDown(event, 11 * 60000 + 59000, QStringLiteral("h port 1"));
    QVERIFY(systemd.message().endsWith("in 11 min; connected to h port 1"));
    status.update(QStringLiteral("Commands sent, waiting for LFS to confirm"));
    QCOMPARE(systemd.message(), QByteArray("STATUS=Commands sent, waiting for LFS to confirm"));
#else
    QSKIP("systemd's notify socket exists only on Linux");
#endif
}

void TestService::timeLeft_data()
{
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QString>("text");
    // One millisecond short of a minute, the last value before minutes are counted.
    QTest::newRow("seconds") << qint64(59999) << QStringLiteral("in under a minute");
    QTest::newRow("minutes") << qint64(12 * 60000 + 59999) << QStringLiteral("in 12 min");
    // 125 minutes are 2 hours and 5 minutes, the minutes padded to two digits.
    QTest::newRow("hours") << qint64(125 * 60000) << QStringLiteral("in 2 h 05 min");
    QTest::newRow("passed") << qint64(-3 * 60000) << QStringLiteral("3 min ago");
    // Half a second past must not fall in with the "in under a minute" of times still ahead.
    QTest::newRow("just passed") << qint64(-500) << QStringLiteral("less than a minute ago");
}

void TestService::timeLeft()
{
    QFETCH(qint64, remaining);
    QFETCH(QString, text);
    QCOMPARE(ServiceStatus::timeLeft(remaining), text);
}

void TestService::clockDecision_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("unsyncFlag");
    QTest::addColumn<int>("maxErrorUs");
    QTest::addColumn<bool>("systemdRuns");
    // What the warning says tarvel saw, and where to look; empty: no warning.
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("further");
    const QString timedatectl = QStringLiteral("Check it with timedatectl");
    const QString noSystemd = QStringLiteral("Check the time service (chronyd, ntpd, systemd-timesyncd) of this machine, "
                                             "or of the host its container runs on: timedatectl cannot tell without "
                                             "systemd");
    QTest::newRow("synchronised") << true << false << 250000 << true << QString() << QString();
    // The flag alone is enough for a warning: the error is the same 250000 µs, shown as 0.25 s,
    // that passes in the row above.
    QTest::newRow("marked unsynchronised")
        << true << true << 250000 << true << QStringLiteral("the kernel marks it unsynchronised, its error up to 0.25 s")
        << timedatectl;
    // What the kernel reports until a time source has set the clock.
    QTest::newRow("never set")
        << true << false << 16000000 << true
        << QStringLiteral("the kernel bounds its error at 16 s, as before any time source set it") << timedatectl;
    // timedatectl there says "System has not been booted with systemd".
    QTest::newRow("never set, without systemd")
        << true << false << 16000000 << false
        << QStringLiteral("the kernel bounds its error at 16 s, as before any time source set it") << noSystemd;
    // An unknown reading silences the warning even though both the flag and the 16 s error would
    // call for one.
    QTest::newRow("not known (Windows)") << false << true << 16000000 << false << QString() << QString();
}

void TestService::clockDecision()
{
    QFETCH(bool, known);
    QFETCH(bool, unsyncFlag);
    QFETCH(int, maxErrorUs);
    QFETCH(bool, systemdRuns);
    QFETCH(QString, seen);
    QFETCH(QString, further);
    // Filled by position, so the order must match the members of ClockReading; swapping two of the
    // bools would still compile.
    const ClockReading reading{known, unsyncFlag, maxErrorUs, systemdRuns};
    // An empty "seen" stands for the expected decision as well as for the empty text, so the
    // decision and the warning are held to agree in every row.
    QCOMPARE(clockUnsynchronised(reading), !seen.isEmpty());
    QCOMPARE(clockWarning(reading),
             seen.isEmpty() ? QString()
                            : QStringLiteral("Warning: this machine's clock is not synchronised (%1): the countdown and "
                                             "the commands follow it, however wrong it is. %2")
                                  .arg(seen, further));
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
