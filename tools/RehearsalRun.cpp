#include "RehearsalRun.h"

#include "report/ExitStatus.h"
#include "platform/WallClock.h"
#include "session/Rehearsal.h"
#include "time/ProgramClock.h"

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
    , mScreenPage(mScreen, QDir(pPlan.stateFolder).filePath(QStringLiteral("screen.html")))
    , mHost(hostOptions(pPlan), pDisplay)
{
    mHost.setScreen(&mScreen);
    connect(&mScreenPage, &ScreenPage::writeFailed, this,
            [](const QString &pReason) { QTextStream(stderr) << "tarvel-rehearse: " << pReason << '\n'; });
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
    // The host's lines and the screen page show the rehearsal's time, as tarvel's do.
    if ((mPlan.from.isValid() || mPlan.speed != 1) && !ProgramClock::isRehearsal())
        ProgramClock::startRehearsal((mPlan.from.isValid() ? mPlan.from.toMSecsSinceEpoch()
                                                           : QDateTime::currentMSecsSinceEpoch()) * 1000,
                                     mPlan.speed);
    if (!QDir().mkpath(mPlan.stateFolder)) {
        *pError = QStringLiteral("cannot make the rehearsal's state folder %1").arg(QDir::toNativeSeparators(mPlan.stateFolder));
        return false;
    }
    if (!mScreenPage.start(pError) || !mHost.listen(pError))
        return false;
    mTarvel.setProcessEnvironment(tarvelEnvironment());
    mTarvel.start();
    if (!mTarvel.waitForStarted()) {
        *pError = QStringLiteral("cannot start %1: %2").arg(mPlan.tarvel, mTarvel.errorString());
        return false;
    }
    mTarvel.closeWriteChannel();
    return true;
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
        // This process's clock and when it read so: tarvel's runs on from there,
        // however long it takes to start, and the host's lines and tarvel's agree.
        environment.insert(QString::fromLatin1(Rehearsal::ClockVariable),
                           Rehearsal::clockText(ProgramClock::nowUs(), mPlan.speed, wallClockUs()));
    }
    return environment;
}
