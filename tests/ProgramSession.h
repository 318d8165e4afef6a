#ifndef PROGRAMSESSION_H
#define PROGRAMSESSION_H

#include "InSimHost.h"

#include <QByteArrayList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

// How long a whole-program case may take before it counts as hung.
constexpr int ProgramTimeout = 30000;

extern const QByteArray futureEvent;
extern const QByteArray pastEvent;

// Console lines that several cases expect.
extern const QByteArray confirmedLine;
extern const QByteArray notSentLine;
extern const QByteArray closedByHostLines;
extern const QByteArray checkPasswordLines;
// What follows every line of a step that started and was not confirmed.
extern const QByteArray uncheckedLine;

// The lines that end a step LFS confirmed, after it reported pProcessed (its
// commands as tarvel sent them) as processed.
QByteArray confirmedLines(const QByteArrayList &pProcessed);

// The console without the line that says how late the commands went out.
QByteArray withoutLateLine(const QByteArray &pConsole);

// The pattern of the line that says LFS answered again, after a reconnect.
extern const QString reconnectedLine;

// The lines that say that LFS showed what the commands did, as patterns: a
// race started (/restart), the setup screen came (/end).
extern const QString raceStarted;
extern const QString setupScreen;
// The pattern of confirmedLines(pProcessed) followed by pEffect.
QString confirmedPattern(const QByteArrayList &pProcessed, const QString &pEffect);

// True when the whole of pText matches the regular expression pPattern.
bool matches(const QByteArray &pText, const QString &pPattern);

// The instant of futureEvent, 2031-05-17 20:30 UTC, in ms since the epoch.
extern const qint64 futureEventMs;

// The clock tarvel runs with, set by libfaketime. Its time zone is UTC.
struct FakeClock
{
    // Start the clock at this UTC date and time ("2031-05-17 20:29:40");
    // empty for the real time shifted by offsetMs.
    QByteArray at;
    qint64 offsetMs = 0;
    // Above 1, every clock and timer of the program runs this much faster,
    // so that a wait of 70 s passes in 70 / speed seconds.
    int speed = 1;

    // A clock that reaches futureEvent pRealSeconds of real time after the
    // program starts: time enough for it to start, connect and count down,
    // however busy the machine.
    static FakeClock eventAfter(int pRealSeconds, int pSpeed = 1);
};

// Cases that must count down before their event give tarvel this much real
// time from its start to the event.
constexpr int StartLeadSeconds = 2;

// tarvel's process, which can leave its own process id in a file as it
// starts, before tarvel runs: what a lock file left by an earlier tarvel that
// had the same id says.
class TarvelProcess : public QProcess
{
public:
    // The file's full path; empty for none.
    QByteArray mOwnIdFile;

protected:
    void setupChildProcess() override;
};

// The substitute host, run in the test's own process, with everything it
// received, and the real tarvel binary run against it in a folder of its own.
class ProgramSession
{
public:
    explicit ProgramSession(const InSimHost::Options &pOptions = InSimHost::Options());
    ~ProgramSession();

    quint16 port() const;
    QString path() const { return mDir.path(); }
    // The host, for the lines its people type.
    InSimHost &host() { return *mHost; }

    void writeFile(const QString &pName, const QByteArray &pContent);
    // config.ini with this host's address and port, then pExtra, then pTimer.
    void writeConfig(const QByteArray &pTimer, const QByteArray &pExtra = QByteArray());

    void start(const FakeClock &pClock = FakeClock(), const QStringList &pArguments = QStringList(),
               const QProcessEnvironment &pEnvironment = QProcessEnvironment());
    // From the next start on, the program's process writes its own id into
    // the file pName of the folder as it starts.
    void writeOwnIdTo(const QString &pName);
    // The process id of the last start.
    qint64 processId() const { return mProcessId; }

    // True once the program has ended and the host has seen every connection
    // close, within pTimeoutMs.
    bool finished(int pTimeoutMs = ProgramTimeout);
    bool isRunning() const { return mProcess.state() != QProcess::NotRunning; }
    // The exit status, or -1000 after a crash.
    int exitCode() const;
    // What a failing case prints: the status and everything tarvel printed
    // and the host showed.
    QByteArray report();
    // Standard error, without the warning that this machine's clock is not
    // synchronised, which depends on the machine.
    QByteArray errorOutput();
    // Standard output, where --help and --version write.
    QByteArray standardOutput() { return mProcess.readAllStandardOutput(); }
    // Ends the program at once, as a power cut or kill -9 would.
    void kill();
    // Sends the program a signal, SIGTERM say.
    void signal(int pSignal);

    // Another tarvel in the same folder, run to its end beside the first one:
    // its exit status and what it printed.
    struct Run
    {
        int status = -1000;
        QByteArray console;
    };
    Run runBeside(const QProcessEnvironment &pEnvironment = QProcessEnvironment(),
                  const QStringList &pArguments = QStringList());
    // Standard error after the start-up line, which must be there, and without
    // the first line that says LFS answered, which tst_program's own cases
    // read.
    QByteArray console();

    // Names of the packets received, keep-alive answers left out.
    QByteArray sequence() const;
    QList<QByteArray> packetsOfType(quint8 pType) const;
    QByteArrayList messages() const;
    QByteArrayList buttonTexts() const;

    QList<QByteArray> mPackets;
    // When each packet arrived, in milliseconds since the epoch.
    QList<qint64> mArrivals;
    int mConnections = 0;
    int mDisconnections = 0;
    QString mShown;

private:
    QProcessEnvironment environmentFor(const FakeClock &pClock, const QProcessEnvironment &pEnvironment) const;
    void removeClockLeftovers();

    QTemporaryDir mDir;
    QTextStream mDisplay;
    std::unique_ptr<InSimHost> mHost;
    TarvelProcess mProcess;
    QByteArray mError;
    qint64 mProcessId = 0;
};

// Compares the exit status of a finished session, and on a mismatch says what
// tarvel printed, so that a red run explains itself.
#define COMPARE_STATUS(session, expected)                                                                    \
    do {                                                                                                      \
        if ((session).exitCode() != (expected))                                                               \
            QFAIL(QByteArray((session).report() + "\nexpected status " + QByteArray::number(expected)).constData());   \
    } while (false)

// tarvel-host as a process of its own, for cases that stop or kill it.
class HostProcess
{
public:
    explicit HostProcess(const QStringList &pArguments);
    ~HostProcess();

    // The port it listens on, once it has said so; 0 when it did not start.
    quint16 port() const { return mPort; }
    qint64 processId() const { return mProcess.processId(); }
    // Waits until its output holds pText.
    bool waitForOutput(const QByteArray &pText);

private:
    QProcess mProcess;
    QByteArray mOutput;
    quint16 mPort = 0;
};

#endif
