// The session controller in this process against the substitute host, with a
// wall clock the test sets and deadlines short enough to wait for.
#include "CountdownClient.h"
#include "InSimHost.h"
#include "MKeyFile/MKeyFile.h"
#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// 2031-05-17 20:30 UTC.
const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();

Settings settingsFor(quint16 pPort, const QByteArray &pExtra = QByteArray())
{
    QByteArray text = "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(pPort) + "\n" + pExtra
        + "\n[timer]\ntimer_string T\nevent_date 2031-05-17\nevent_time 20:30\n";
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    return Settings(MKeyFile(buffer, QStringLiteral("config.ini")));
}

// A wall clock that runs with the real one from where the test puts it.
class TestClock
{
public:
    explicit TestClock(qint64 pStartMs) { set(pStartMs); }
    void set(qint64 pMs)
    {
        mBase = pMs;
        mElapsed.start();
    }
    qint64 now() const { return mBase + mElapsed.elapsed(); }

private:
    qint64 mBase = 0;
    QElapsedTimer mElapsed;
};

// The host with what it received, and a session against it.
struct Fixture
{
    explicit Fixture(const InSimHost::Options &pOptions = InSimHost::Options())
        : display(&shown)
        , host(withFreePort(pOptions), display)
    {
        host.listen(nullptr);
        QObject::connect(&host, &InSimHost::packetReceived, [this](const QByteArray &pPacket) {
            packets.append(pPacket);
        });
        setup.stateFolder = folder.path();
        setup.commandFolder = folder.path();
    }

    static InSimHost::Options withFreePort(InSimHost::Options pOptions)
    {
        pOptions.port = 0;
        return pOptions;
    }

    void writeCommands(const QByteArray &pContent)
    {
        QFile file(folder.filePath(QStringLiteral("timeout_commands.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pContent);
    }

    QByteArrayList buttonTexts() const
    {
        QByteArrayList texts;
        for (const QByteArray &packet : packets) {
            if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_BTN) {
                const QByteArray text = packet.mid(IsBtnPacket::TextOffset);
                texts.append(text.left(text.indexOf('\0')));
            }
        }
        return texts;
    }

    int messageCount() const
    {
        return int(std::count_if(packets.begin(), packets.end(), [](const QByteArray &pPacket) {
            return quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_MST;
        }));
    }

    QTemporaryDir folder;
    QString shown;
    QTextStream display;
    InSimHost host;
    QList<QByteArray> packets;
    SessionSetup setup;
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clockSetBackNeverSendsEarly();
    void clockSetForwardSendsAtTheNextRefresh();
    void endsWhenTheHostReadsNothing();
    void noRecordWhenTheStepNeverStarted();
};

void TestSession::initTestCase()
{
    // The settings read the event date and time in local time.
    qputenv("TZ", "UTC");
}

void TestSession::clockSetBackNeverSendsEarly()
{
    Fixture fixture;
    fixture.writeCommands("/end\n");
    TestClock clock(eventMs - 500);
    fixture.setup.clock = [&clock] { return clock.now(); };
    CountdownClient client(settingsFor(fixture.host.serverPort(), "[insim]\ninterval 20\n"), fixture.setup);
    QSignalSpy finished(&client, &CountdownClient::finished);
    client.run();
    QTRY_VERIFY(!fixture.buttonTexts().isEmpty());

    // Set back an hour after the event timer was armed for 500 ms; forty
    // refreshes later that timer has fired.
    clock.set(eventMs - 3600 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.buttonTexts().size() >= 40, 5000);
    QCOMPARE(fixture.messageCount(), 0);
    QVERIFY2(fixture.buttonTexts().last().startsWith("T 59:59"), fixture.buttonTexts().last().constData());

    // And forward again, past the event.
    clock.set(eventMs + 1);
    QVERIFY(finished.wait());
    QCOMPARE(client.exitStatus(), CountdownClient::StepConfirmed);
    QCOMPARE(fixture.messageCount(), 1);
}

void TestSession::clockSetForwardSendsAtTheNextRefresh()
{
    Fixture fixture;
    fixture.writeCommands("/end\n");
    TestClock clock(eventMs - 3600 * 1000);
    fixture.setup.clock = [&clock] { return clock.now(); };
    CountdownClient client(settingsFor(fixture.host.serverPort(), "[insim]\ninterval 100\n"), fixture.setup);
    QSignalSpy finished(&client, &CountdownClient::finished);
    client.run();
    QTRY_VERIFY(!fixture.buttonTexts().isEmpty());

    // The event timer waits for an hour of its own clock; the refreshes read
    // the wall clock, which has jumped past the event.
    clock.set(eventMs + 5);
    QVERIFY(finished.wait(2000));
    QCOMPARE(client.exitStatus(), CountdownClient::StepConfirmed);
    QCOMPARE(fixture.messageCount(), 1);
    QCOMPARE(fixture.buttonTexts().last(), QByteArray("T 0:00"));
}

void TestSession::endsWhenTheHostReadsNothing()
{
    // Too much output for the system's buffers, a host that reads none of it
    // and never answers: the confirmation and then the close give up.
    InSimHost::Options options;
    options.stopReading = true;
    options.ignorePings = true;
    Fixture fixture(options);
    QByteArrayList commands;
    for (int i = 0; i < 100000; ++i)
        commands.append("/msg line " + QByteArray::number(i));
    fixture.writeCommands(commands.join('\n'));
    fixture.setup.clock = [] { return eventMs + 1000; };
    fixture.setup.confirmMs = 300;
    fixture.setup.closeMs = 300;
    CountdownClient client(settingsFor(fixture.host.serverPort()), fixture.setup);
    QSignalSpy finished(&client, &CountdownClient::finished);
    client.run();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(client.exitStatus(), CountdownClient::StepFailed);
}

void TestSession::noRecordWhenTheStepNeverStarted()
{
    // The record is written a second ahead of the instant; a connection lost
    // in that second must take it back, or a restart would report a step that
    // never ran.
    InSimHost::Options options;
    options.closeAfterMs = 500;
    options.downMs = 60000;
    Fixture fixture(options);
    fixture.writeCommands("/end\n");
    TestClock clock(eventMs - 900);
    fixture.setup.clock = [&clock] { return clock.now(); };
    CountdownClient client(settingsFor(fixture.host.serverPort()), fixture.setup);
    QSignalSpy finished(&client, &CountdownClient::finished);
    client.run();
    QTRY_VERIFY(QFile::exists(fixture.folder.filePath(QStringLiteral("event_step.ini"))));
    QVERIFY(finished.wait());
    QCOMPARE(client.exitStatus(), CountdownClient::StepFailed);
    QCOMPARE(fixture.messageCount(), 0);
    QVERIFY(!QFile::exists(fixture.folder.filePath(QStringLiteral("event_step.ini"))));
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
