#ifndef SERVICESTATUS_H
#define SERVICESTATUS_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What `systemctl status` shows of a running tarvel: one line, sent to systemd
// whenever it changes, and while counting down at most once a minute, since
// it gives the time left in minutes. Outside systemd it costs nothing.
class ServiceStatus
{
public:
    // Counting down on a connection to pHost: sent when the minute changes.
    void countingDown(const QDateTime &pEvent, qint64 pRemaining, const QString &pHost);
    // The first line also tells systemd that tarvel is ready: its
    // configuration is read and it goes to work.
    void update(const QString &pLine);

    // "in 12 min", "in 2 h 05 min", "in under a minute", or "... ago".
    static QString timeLeft(qint64 pRemaining);
    static QString countdownLine(const QDateTime &pEvent, qint64 pRemaining, const QString &pWhere);

private:
    bool mReady = false;
    QString mLine;
    qint64 mMinute = -1;
};

#endif
