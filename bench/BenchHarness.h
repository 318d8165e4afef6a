#ifndef BENCHHARNESS_H
#define BENCHHARNESS_H

// What every benchmark of tarvel shares: a figure beside its baseline and its
// goal, the table they end up in, and the means to run the programs and to
// read their memory and CPU time. Linux only: it reads /proc.

#include "InSimHost.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace Bench {

// One row of the table. met is false when the figure misses its goal; a figure
// without a goal counts as met.
struct Figure
{
    QString name;
    QString measured;
    QString baseline;
    QString ratio;
    QString goal;
    bool met = true;
};

// Prints the figure at once and keeps it for the table.
void report(const Figure &pFigure);

// Prints the table of every figure reported; returns the number of figures
// that missed their goal.
int printTable();

// Runs the parts named on the command line (all without names); with --check
// the exit status is 1 when a figure missed its goal. The part's text says
// how long it takes.
struct Part
{
    const char *name;
    const char *title;
    std::function<void()> run;
};
int run(int pArgc, char *pArgv[], const std::vector<Part> &pParts);

QString number(double pValue, int pDecimals = 0);

// Processes events until pCondition holds; false after pTimeoutMs.
bool waitFor(const std::function<bool()> &pCondition, int pTimeoutMs);

// Peak and current resident memory in KiB, and CPU time in nanoseconds.
struct ProcessFigures
{
    qint64 peakKiB = 0;
    qint64 residentKiB = 0;
    // Of the resident memory, the program's own (the heap among it), and the
    // pages of files it maps (its code and libraries').
    qint64 anonymousKiB = 0;
    qint64 fileKiB = 0;
    qint64 cpuNs = 0;
};
ProcessFigures figuresOf(qint64 pPid);

// The programs measured and the folder of the baselines.
QString tarvelPath();
QString tarvelHostPath();
QString baselinePath(const char *pName);

// A substitute host that never drops a quiet client.
InSimHost::Options quietHost();

// Lines a host shows go nowhere.
QTextStream &nullDisplay();

// What libfaketime, preloaded, makes of the program's clocks: pFakeTime as
// FAKETIME says it ("+1.500", "@2031-05-17 20:28:30 x50"); with pMonotonicToo
// its timers follow the faked clock's speed, else they keep real time. The
// program's time zone is UTC.
QProcessEnvironment fakedClock(const QString &pFakeTime, bool pMonotonicToo);

// A folder with config.ini (and optionally timeout_commands.txt) for one run
// of tarvel against the host on pPort.
class RunFolder
{
public:
    RunFolder(quint16 pPort, const QByteArray &pEventDate, int pInterval, const QByteArray &pCommands = QByteArray());
    // A folder whose config.ini is pConfig.
    explicit RunFolder(const QByteArray &pConfig);

    // Another file beside config.ini, such as a step's command file.
    void write(const QString &pName, const QByteArray &pContent);

    void start(QProcess &pProcess);
    // With the program's wall clock pOffsetMs ahead of the real one; its
    // timers keep real time.
    void startShifted(QProcess &pProcess, qint64 pOffsetMs,
                      QProcess::ProcessChannelMode pChannels = QProcess::ForwardedErrorChannel);
    // With pEnvironment over the bench's own; the program's standard error is
    // the caller's to read.
    void startWith(QProcess &pProcess, const QProcessEnvironment &pEnvironment);

private:
    QTemporaryDir mDir;
};

void stop(QProcess &pProcess);
// Ends a program that runs under libfaketime: asked first (SIGTERM), and when
// killed, the shared memory libfaketime leaves behind is removed.
void stopFaked(QProcess &pProcess);

} // namespace Bench

#endif
