/*
 * Runs the real tarvel as a child process in a temporary folder, against a substitute host that
 * lives in the test itself, and gathers what both sides saw. The host must listen before the
 * configuration is written, since the configuration carries its port; then come the start, the
 * wait for the end, and the reading of packets and console text. Packets and connection counts
 * arrive through the host's signals, so they grow only while the event loop runs. The free
 * functions and constants build the expected console text, and a smaller class at the end runs
 * tarvel-host as a process of its own.
 */
#include "ProgramSession.h"

#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/PacketCatalogue.h"
#include "text/LfsText.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// The same moment as the date and time in futureEvent below, so the two must change together. It
// is in UTC because environmentFor() sets tarvel's TZ to UTC.
const qint64 futureEventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
const QByteArray futureEvent = "[timer]\ntimer_string Race starts in\nevent_date 2031-05-17\nevent_time 20:30\n";
const QByteArray pastEvent = "[timer]\ntimer_string Race starts in\nevent_date 2020-01-01\nevent_time 20:30\n";

const QByteArray confirmedLine = "LFS confirmed the event commands\n";
const QByteArray notSentLine = "The event commands were not sent\n";
const QByteArray closedByHostLines = "ERROR:  QAbstractSocket::RemoteHostClosedError\nServer closed connection\n";
const QByteArray checkPasswordLines = "ERROR:  QAbstractSocket::RemoteHostClosedError\nCheck host admin password\n";
// A pattern for matches(), with its dots escaped, unlike the plain texts around it that are
// compared as they stand.
const QString reconnectedLine = QStringLiteral("Connected to LFS at 127\\.0\\.0\\.1 port \\d+ after \\d+ attempts\n");
const QByteArray uncheckedLine = "The step started and LFS never confirmed it: check the host; the record keeps a restart "
                                 "from sending the commands again\n";

// The console text for commands LFS reported as processed. Ten are named and the rest counted, so
// 12 commands give ten names and "and 2 more"; none at all leaves only the confirmation line.
QByteArray confirmedLines(const QByteArrayList &pProcessed)
{
    QStringList shown;
    for (const QByteArray &command : pProcessed.mid(0, 10))
        shown.append(readableText(command));
    if (pProcessed.size() > 10)
        shown.append(QStringLiteral("and %1 more").arg(pProcessed.size() - 10));
    const QByteArray list = shown.isEmpty() ? QByteArray()
                                            : "LFS reported as processed: " + shown.join(QStringLiteral(", ")).toUtf8() + '\n';
    return list + confirmedLine;
}

const QString raceStarted = QStringLiteral("The race started at \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\(\\+\\d+\\.\\d s\\): "
                                         "\\d+ drivers?, [^\n]*\n");
const QString setupScreen = QStringLiteral("LFS went to the setup screen at \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                         "\\(\\+\\d+\\.\\d s\\)[^\n]*\n");

QString confirmedPattern(const QByteArrayList &pProcessed, const QString &pEffect)
{
    // Only the fixed text is escaped. The effect is already a pattern, such as raceStarted, and is
    // appended as it is.
    return QRegularExpression::escape(QString::fromUtf8(confirmedLines(pProcessed))) + pEffect;
}

QByteArray withoutLateLine(const QByteArray &pConsole)
{
    static const QRegularExpression late(QStringLiteral("(^|\n)Sending the commands [\\d.:]+( s)? after the event time\n"));
    // Putting back the first group keeps the newline that ends the line before; without it two
    // lines would run together.
    return QString::fromUtf8(pConsole).replace(late, QStringLiteral("\\1")).toUtf8();
}

bool matches(const QByteArray &pText, const QString &pPattern)
{
    // The anchors make the pattern cover the whole text, and the brackets keep them in force
    // around a pattern with alternatives.
    return QRegularExpression(QStringLiteral("^(") + pPattern + QStringLiteral(")$"))
        .match(QString::fromUtf8(pText))
        .hasMatch();
}

// Runs in the child after fork and before exec. Exec keeps the process id, so the number written
// is the one tarvel then runs under.
void TarvelProcess::setupChildProcess()
{
    if (mOwnIdFile.isEmpty())
        return;
    // Between fork and exec only what is safe in a signal handler: the digits
    // by hand, and the bare system calls.
    char text[24];
    // The buffer is filled from its end, because the remainders give the last digit first: 345
    // writes 5, 4, 3 in front of the newline, and start ends at the 3.
    int start = int(sizeof text);
    text[--start] = '\n';
    for (pid_t process = ::getpid(); process > 0; process /= 10)
        text[--start] = char('0' + process % 10);
    const int file = ::open(mOwnIdFile.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return;
    const ssize_t written = ::write(file, text + start, sizeof text - size_t(start));
    Q_UNUSED(written)
    ::close(file);
}

namespace {

// Cuts a text field at its first zero byte, so that the padding does not reach the comparison.
QByteArray textField(const QByteArray &pPacket, int pOffset)
{
    const QByteArray field = pPacket.mid(pOffset);
    return field.left(field.indexOf('\0'));
}

} // namespace

ProgramSession::ProgramSession(const InSimHost::Options &pOptions)
    : mDisplay(&mShown)
{
    // Port 0 lets the system choose a free port, so sessions do not collide; port() tells which
    // one it became.
    InSimHost::Options options = pOptions;
    options.port = 0;
    // A real LFS loads a track for seconds; the cases need not wait so long
    // for a race to start.
    options.session.loadMs = qMin(options.session.loadMs, 300);
    mHost = std::make_unique<InSimHost>(options, mDisplay);
    // Both lists grow together, so one index finds a packet and its arrival. The time is the
    // test's own clock, not the faked one tarvel may run under.
    QObject::connect(mHost.get(), &InSimHost::packetReceived, [this](const QByteArray &pPacket) {
        mPackets.append(pPacket);
        mArrivals.append(QDateTime::currentMSecsSinceEpoch());
    });
    // finished() compares these two counts to know that the host has seen the end of every
    // connection.
    QObject::connect(mHost.get(), &InSimHost::clientConnected, [this] { ++mConnections; });
    QObject::connect(mHost.get(), &InSimHost::clientDisconnected, [this] { ++mDisconnections; });
    QString error;
    if (!mHost->listen(&error))
        qWarning("the substitute host cannot listen: %s", qPrintable(error));
}

ProgramSession::~ProgramSession()
{
    if (mProcess.state() != QProcess::NotRunning)
        kill();
}

quint16 ProgramSession::port() const
{
    return mHost->serverPort();
}

void ProgramSession::writeFile(const QString &pName, const QByteArray &pContent)
{
    // A failed QVERIFY or QCOMPARE marks the case as failed and returns from this function only;
    // the caller goes on.
    QFile file(mDir.filePath(pName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(pContent), qint64(pContent.size()));
}

void ProgramSession::writeConfig(const QByteArray &pTimer, const QByteArray &pExtra)
{
    // The extra text stands between the connection's keys and the timer section, so lines without
    // a section header of their own add to [connection].
    writeFile(QStringLiteral("config.ini"),
              "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(port()) + "\n" + pExtra + "\n" + pTimer);
    // Its owner's alone, as the README asks of a config.ini that holds a
    // password: a case that reads who else may read it sets its own mode.
    QVERIFY(QFile::setPermissions(mDir.filePath(QStringLiteral("config.ini")), QFile::ReadOwner | QFile::WriteOwner));
}

FakeClock FakeClock::eventAfter(int pRealSeconds, int pSpeed)
{
    // Counts back from the event in tarvel's faster time: 10 real seconds at speed 60 are 600
    // seconds, so the clock starts at 20:20:00 for the event at 20:30. The cast comes first so
    // that the product is computed in 64 bits.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(futureEventMs - qint64(pRealSeconds) * pSpeed * 1000, Qt::UTC);
    return {start.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1(), 0, pSpeed};
}

QProcessEnvironment ProgramSession::environmentFor(const FakeClock &pClock,
                                                  const QProcessEnvironment &pEnvironment) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The event record goes into the session's own folder, unless the case
    // says otherwise.
    environment.remove(QStringLiteral("STATE_DIRECTORY"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // With the default clock nothing is preloaded and tarvel runs on the system's time.
    if (!pClock.at.isEmpty() || pClock.offsetMs != 0 || pClock.speed != 1) {
        // A start time wins over an offset. An offset of 90000 ms becomes "+90.000"; a negative
        // one brings its own minus sign. A start time with speed 60 reads like "@2031-05-17
        // 20:20:00 x60".
        QString time = pClock.at.isEmpty()
            ? (pClock.offsetMs >= 0 ? QStringLiteral("+") : QString()) + QString::number(pClock.offsetMs / 1000.0, 'f', 3)
            : QStringLiteral("@") + QString::fromLatin1(pClock.at);
        // At normal speed only the wall clock is shifted and the monotonic clock stays real. At
        // another speed the monotonic clock must be faked as well, so that timers keep pace with
        // the wall clock.
        if (pClock.speed != 1)
            time += QStringLiteral(" x%1").arg(pClock.speed);
        else
            environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        environment.insert(QStringLiteral("FAKETIME"), time);
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LIBFAKETIME));
    }
    // Inserted last, so that the case's own values override everything set above.
    environment.insert(pEnvironment);
    return environment;
}

void ProgramSession::start(const FakeClock &pClock, const QStringList &pArguments,
                           const QProcessEnvironment &pEnvironment)
{
    // The text of an earlier run is dropped, but the packets and connection counts are not: a
    // second start in one session adds to them.
    mError.clear();
    mProcess.setProcessEnvironment(environmentFor(pClock, pEnvironment));
    mProcess.setWorkingDirectory(mDir.path());
    mProcess.start(QStringLiteral(TARVEL), pArguments);
    // Kept because QProcess reports 0 once the process has ended, while the clean-up still needs
    // the id for its file names.
    mProcessId = mProcess.processId();
}

void ProgramSession::writeOwnIdTo(const QString &pName)
{
    // Must be called before start(). The name is encoded here because the child may not allocate
    // memory between fork and exec.
    mProcess.mOwnIdFile = QFile::encodeName(mDir.filePath(pName));
}

// Runs another tarvel in the same folder with the same config.ini, on the real clock, and blocks
// until it ends.
ProgramSession::Run ProgramSession::runBeside(const QProcessEnvironment &pEnvironment, const QStringList &pArguments)
{
    QProcess process;
    process.setProcessEnvironment(environmentFor(FakeClock(), pEnvironment));
    process.setWorkingDirectory(mDir.path());
    process.start(QStringLiteral(TARVEL), pArguments);
    Run run;
    // After a timeout or a crash the status keeps the default of Run. A process still running is
    // killed when the QProcess goes out of scope.
    if (process.waitForFinished(ProgramTimeout) && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.console = process.readAllStandardError();
    return run;
}

// The :: in the body is needed, since the member kill() would otherwise hide the system call.
void ProgramSession::signal(int pSignal)
{
    ::kill(pid_t(mProcessId), pSignal);
}

void ProgramSession::kill()
{
    mProcess.kill();
    // The wait makes sure the process is gone before its shared memory is removed.
    mProcess.waitForFinished();
    removeClockLeftovers();
}

void ProgramSession::removeClockLeftovers()
{
    // libfaketime keeps shared memory named after the process and removes it
    // as the process exits; a killed process leaves it behind.
    if (mProcessId == 0)
        return;
    for (const QString &name : {QStringLiteral("/dev/shm/faketime_shm_%1"), QStringLiteral("/dev/shm/sem.faketime_sem_%1")})
        QFile::remove(name.arg(mProcessId));
}

bool ProgramSession::finished(int pTimeoutMs)
{
    // The end of the process is not enough: its last packets may still be on their way, so the
    // wait goes on until the host has noted each disconnection. qWaitFor() runs the event loop the
    // host needs for that.
    const bool ended = QTest::qWaitFor(
        [this] { return mProcess.state() == QProcess::NotRunning && mDisconnections == mConnections; },
        pTimeoutMs);
    // Covers a process ended by a signal that did not go through kill(), which cleans up by
    // itself.
    if (mProcess.state() == QProcess::NotRunning && mProcess.exitStatus() == QProcess::CrashExit)
        removeClockLeftovers();
    if (!ended)
        qWarning("%s", report().constData());
    return ended;
}

int ProgramSession::exitCode() const
{
    // No exit status can be -1000, so a crash is never taken for an ordinary end.
    return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1000;
}

QByteArray ProgramSession::report()
{
    const QByteArray status = mProcess.state() != QProcess::NotRunning ? QByteArray("still running")
                                                                        : "status " + QByteArray::number(exitCode());
    return "tarvel ended with " + status + "; it printed:\n" + errorOutput() + "the host showed:\n" + mShown.toUtf8();
}

QByteArray ProgramSession::errorOutput()
{
    // Reading empties the process's buffer, so the text is gathered in mError and every call gives
    // the whole output so far.
    mError += mProcess.readAllStandardError();
    // Whether this machine's clock is synchronised is not the case's business.
    static const QRegularExpression clockWarning(QStringLiteral("(^|\n)Warning: this machine's clock is not "
                                                                "synchronised [^\n]*\n"));
    return QString::fromUtf8(mError).replace(clockWarning, QStringLiteral("\\1")).toUtf8();
}

// What tarvel printed, without the start-up line and the first connection line, whose times and
// port differ from run to run.
QByteArray ProgramSession::console()
{
    const QByteArray output = errorOutput();
    static const QRegularExpression startLine(
        QStringLiteral("^Event at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC([+-]\\d\\d:\\d\\d)?, (in [\\d:]+|[\\d:]+ ago); "
                       "connecting to LFS at 127\\.0\\.0\\.1 port \\d+\\n"));
    const QRegularExpressionMatch match = startLine.match(QString::fromUtf8(output));
    // The output is handed back with a mark in front, so that a comparison fails and shows what
    // was printed instead.
    if (!match.hasMatch())
        return "(no start-up line) " + output;
    QByteArray rest = output.mid(match.capturedLength());
    const QByteArray connected = "Connected to LFS at 127.0.0.1 port ";
    // The search finds the newline before the connection line, and adding 1 steps over it. When
    // nothing is found, -1 becomes 0, and the startsWith() below then rejects that position. Only
    // the first such line is removed; a later one stays for the case to check.
    const int at = rest.startsWith(connected) ? 0 : rest.indexOf('\n' + connected) + 1;
    if (at >= 0 && rest.mid(at).startsWith(connected))
        rest.remove(at, rest.indexOf('\n', at) + 1 - at);
    return rest;
}

QByteArray ProgramSession::sequence() const
{
    QByteArrayList names;
    for (const QByteArray &packet : mPackets) {
        // This exact packet is left out, so that the sequence does not depend on how many of them
        // arrived.
        if (packet != QByteArray::fromHex("04030000"))
            names.append(packetTypeName(packet.constData(), false));
    }
    return names.join(' ');
}

QList<QByteArray> ProgramSession::packetsOfType(quint8 pType) const
{
    QList<QByteArray> found;
    for (const QByteArray &packet : mPackets) {
        if (quint8(packet.at(InSim::TypeOffset)) == pType)
            found.append(packet);
    }
    return found;
}

QByteArrayList ProgramSession::messages() const
{
    QByteArrayList texts;
    for (const QByteArray &packet : packetsOfType(InSim::ISP_MST))
        texts.append(textField(packet, IsMstPacket::MsgOffset));
    return texts;
}

QByteArrayList ProgramSession::buttonTexts() const
{
    QByteArrayList texts;
    for (const QByteArray &packet : packetsOfType(InSim::ISP_BTN))
        texts.append(textField(packet, IsBtnPacket::TextOffset));
    return texts;
}

HostProcess::HostProcess(const QStringList &pArguments)
{
    // Both output streams are read as one, so the port is found whichever of them carries the
    // line.
    mProcess.setProcessChannelMode(QProcess::MergedChannels);
    mProcess.start(QStringLiteral(TARVEL_HOST), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + pArguments);
    static const QRegularExpression listening(QStringLiteral("listening on .* port (\\d+)\\n"));
    // A host that does not start leaves the port 0, which the case checks.
    (void)QTest::qWaitFor(
        [this] {
            // The line may arrive in pieces, so each turn searches all the output gathered so far.
            mOutput += mProcess.readAll();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(mOutput));
            if (match.hasMatch())
                mPort = quint16(match.captured(1).toUInt());
            // A host that has already ended stops the wait at once, without using up the whole
            // timeout.
            return mPort != 0 || mProcess.state() == QProcess::NotRunning;
        },
        ProgramTimeout);
}

HostProcess::~HostProcess()
{
    mProcess.kill();
    mProcess.waitForFinished();
}

bool HostProcess::waitForOutput(const QByteArray &pText)
{
    return QTest::qWaitFor(
        [this, &pText] {
            // The search covers everything since the host started, so text printed before this
            // call is found at once, and waiting twice for the same text does not wait for a
            // second printing.
            mOutput += mProcess.readAll();
            return mOutput.contains(pText);
        },
        ProgramTimeout);
}
