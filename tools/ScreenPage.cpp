/*
 * Writes a drawing page once, then keeps rewriting a script of the model's state beside it. A
 * model change starts a one-shot timer and the heartbeat fires by itself; both lead through
 * refresh() to writeState(). Until start() has succeeded, changes are ignored and the destructor
 * writes nothing. After that the destructor reads the model for a closing state, so the model must
 * outlive the page.
 */
#include "ScreenPage.h"

#include "ScreenModel.h"
#include "ScreenPageHtml.h"
#include "ScreenState.h"
#include "time/ProgramClock.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool writeWhole(const QString &pPath, const QByteArray &pContent, QString *pError)
{
    QSaveFile file(pPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(pContent) != pContent.size() || !file.commit()) {
        if (pError)
            *pError = QStringLiteral("cannot write %1: %2").arg(pPath, file.errorString());
        return false;
    }
    return true;
}

} // namespace

ScreenPage::ScreenPage(ScreenModel &pModel, const QString &pPagePath)
    : mModel(pModel)
    , mPagePath(pPagePath)
    , mStatePath(statePathFor(pPagePath))
{
    mThrottle.setSingleShot(true);
    mThrottle.setInterval(ThrottleMs);
    connect(&mThrottle, &QTimer::timeout, this, &ScreenPage::refresh);
    mHeartbeat.setInterval(HeartbeatMs);
    connect(&mHeartbeat, &QTimer::timeout, this, &ScreenPage::refresh);
    connect(&mModel, &ScreenModel::changed, this, [this] {
        // A running timer is left alone, not restarted: changes at 0, 50 and 140 ms give one write
        // at about 150, where restarting would put it off as long as changes kept coming.
        if (mStarted && !mThrottle.isActive())
            mThrottle.start();
    });
}

ScreenPage::~ScreenPage()
{
    if (mStarted)
        writeState(false, nullptr);
}

QString ScreenPage::statePathFor(const QString &pPagePath)
{
    const QFileInfo page(pPagePath);
    const QString suffix = page.suffix().toLower();
    QString base = pPagePath;
    // night.HTML gives night.state.js, but night.txt gives night.txt.state.js.
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        base.chop(suffix.size() + 1);
    return base + QStringLiteral(".state.js");
}

bool ScreenPage::start(QString *pError)
{
    if (!writeWhole(mPagePath, screenPageHtml(QFileInfo(mStatePath).fileName()), pError)
        || !writeState(true, pError))
        return false;
    mStarted = true;
    mHeartbeat.start();
    return true;
}

void ScreenPage::refresh()
{
    QString error;
    if (writeState(true, &error)) {
        mFailing = false;
    } else if (!mFailing) {
        mFailing = true;
        emit writeFailed(error);
    }
}

bool ScreenPage::writeState(bool pRunning, QString *pError)
{
    // The state written here holds any pending change too, so its timer is dropped.
    mThrottle.stop();
    return writeWhole(mStatePath, screenStateScript(mModel, ++mSeq, ProgramClock::nowUs() / 1000, pRunning),
                      pError);
}
