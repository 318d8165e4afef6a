/*
 * Keeps a one-line status current with the service manager. countingDown() makes a line from the
 * time left and hands it to update(), which drops a repeat and sends anything else through
 * notifyService().
 */
#include "report/ServiceStatus.h"

#include "platform/ServiceNotify.h"
#include "report/Console.h"
#include "time/TimeText.h"

void ServiceStatus::countingDown(const QDateTime &pEvent, qint64 pRemaining, const QString &pHost)
{
    const qint64 minute = pRemaining / 60000;
    if (minute == mMinute)
        return;
    update(countdownLine(pEvent, pRemaining, QStringLiteral("connected to ") + pHost));
    // Set only after update(), which puts it back to -1; set earlier, it would be lost and each
    // call would build the line anew.
    mMinute = minute;
}

void ServiceStatus::update(const QString &pLine)
{
    // Forgets the minute, so that the countdown comes back after another line even within the same
    // minute.
    mMinute = -1;
    if (mReady && pLine == mLine)
        return;
    mLine = pLine;
    QString problem;
    notifyService((mReady ? QByteArray() : QByteArray("READY=1\n")) + "STATUS=" + pLine.toUtf8(), &problem);
    if (!problem.isEmpty()) {
        printLine(QStringLiteral("Warning: cannot tell systemd how tarvel is doing through %1 (%2); it is not tried "
                                 "again")
                      .arg(qEnvironmentVariable("NOTIFY_SOCKET"), problem));
    }
    // Set even when sending failed: READY=1 is put into the first line only.
    mReady = true;
}

QString ServiceStatus::timeLeft(qint64 pRemaining)
{
    // Whole minutes, cut down: 7500000 ms are 125 minutes, "in 2 h 05 min", and -30000 ms give
    // "less than a minute ago".
    const qint64 minutes = qAbs(pRemaining) / 60000;
    QString amount;
    if (minutes == 0)
        amount = pRemaining >= 0 ? QStringLiteral("under a minute") : QStringLiteral("less than a minute");
    else if (minutes < 60)
        amount = QStringLiteral("%1 min").arg(minutes);
    else
        amount = QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return pRemaining >= 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

QString ServiceStatus::countdownLine(const QDateTime &pEvent, qint64 pRemaining, const QString &pWhere)
{
    return QStringLiteral("Event at %1, %2; %3").arg(localTimeText(pEvent), timeLeft(pRemaining), pWhere);
}
