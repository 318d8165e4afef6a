#include "RehearsalRun.h"

#include "report/ExitStatus.h"
#include "session/Rehearsal.h"

#include <QDir>
#include <QTextStream>

namespace {

// LFS sends a keep-alive every 30 s and drops a connection silent for 70 s.
constexpr double KeepAliveSeconds = 30;
constexpr double IdleSeconds = 70;

int scaledMs(double pSeconds, double pSpeed)
{
    return qMax(1, int(pSeconds * 1000 / pSpeed));
}

} // namespace

RehearsalRun::RehearsalRun(const Plan &pPlan, QTextStream &pDisplay)
    : mPlan(pPlan)
    , mHost(hostOptions(pPlan), pDisplay)
{
    mTarvel.setProgram(mPlan.tarvel);
    mTarvel.setWorkingDirectory(mPlan.folder);
    mTarvel.setProcessChannelMode(QProcess::ForwardedChannels);
    // The console is the host's: tarvel reads nothing from it.
    mTarvel.setInputChannelMode(QProcess::ManagedInputChannel);
    connect(&mTarvel, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int pCode, QProcess::ExitStatus pHow) {
                mExitStatus = pHow == QProcess::NormalExit ? pCode : int(StepFailed);
                if (pHow != QProcess::NormalExit)
                    QTextStream(stderr) << "tarvel-rehearse: tarvel ended abnormally: " << mTarvel.errorString() << '\n';
                emit finished();
            });
}

InSimHost::Options RehearsalRun::hostOptions(const Plan &pPlan)
{
    InSimHost::Options options;
    // Only this machine may reach it, on a port no real host has.
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = 0;
    options.password = pPlan.password;
    options.keepAliveMs = scaledMs(KeepAliveSeconds, pPlan.speed);
    options.idleTimeoutMs = scaledMs(IdleSeconds, pPlan.speed);
    options.session.speed = pPlan.speed;
    return options;
}

bool RehearsalRun::start(QString *pError)
{
    if (!mHost.listen(pError))
        return false;
    if (!QDir().mkpath(mPlan.stateFolder)) {
        *pError = QStringLiteral("cannot make the rehearsal's state folder %1").arg(QDir::toNativeSeparators(mPlan.stateFolder));
        return false;
    }
    mTarvel.setProcessEnvironment(tarvelEnvironment());
    mTarvel.start();
    if (!mTarvel.waitForStarted()) {
        *pError = QStringLiteral("cannot start %1: %2").arg(mPlan.tarvel, mTarvel.errorString());
        return false;
    }
    mTarvel.closeWriteChannel();
    return true;
}

QString RehearsalRun::fakeTime(const QDateTime &pFrom, double pSpeed)
{
    QString time = pFrom.isValid()
        ? QStringLiteral("@") + pFrom.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        : QStringLiteral("+0");
    if (pSpeed != 1)
        time += QStringLiteral(" x") + QString::number(pSpeed);
    return time;
}

QProcessEnvironment RehearsalRun::tarvelEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A rehearsal started from a unit's shell is still no service.
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    environment.insert(QString::fromLatin1(Rehearsal::HostVariable), QHostAddress(QHostAddress::LocalHost).toString());
    environment.insert(QString::fromLatin1(Rehearsal::PortVariable), QString::number(mHost.serverPort()));
    environment.insert(QString::fromLatin1(Rehearsal::StateVariable), QDir(mPlan.stateFolder).absolutePath());
    if (mPlan.from.isValid() || mPlan.speed != 1) {
        environment.insert(QStringLiteral("FAKETIME"), fakeTime(mPlan.from, mPlan.speed));
        // Qt's timers run on the monotonic clock: at speed it runs as fast as
        // the wall's, or the refreshes and deadlines would keep the wall's pace.
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"),
                           mPlan.speed != 1 ? QStringLiteral("0") : QStringLiteral("1"));
        const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           preload.isEmpty() ? mPlan.libfaketime : mPlan.libfaketime + QLatin1Char(':') + preload);
    }
    return environment;
}
