#ifndef ADMINCONTROL_H
#define ADMINCONTROL_H

#include "insim/HostEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimeZone>

#include <deque>
#include <functional>
#include <map>

class Night;
class NightStep;
class PacketLink;
class Roster;

// Admins steer the night from inside LFS: "!countdown VERB [STEP] [ARGUMENT]"
// typed with the program's prefix by any connection, or "/o countdown ..." on
// the host's own screen. It reads IS_MSO, lets the host and the connections
// LFS reports as admins act and tells anyone else that only admins may,
// answers the one who asked (IS_MTC), tells everyone what changed, and asks
// the night to move, run, skip, hold or cancel its next step (or the step
// named). The verbs are a table. Owned by the session; on only with
// control.prefix set.
class AdminControl : public QObject
{
    Q_OBJECT

public:
    // More commands than this from one connection within RateWindowMs are
    // not answered: a flood costs a line, not a reply each.
    static constexpr int MaxCommandsPerWindow = 10;
    static constexpr qint64 RateWindowMs = 10000;
    // resume without a delay gives the step this long.
    static constexpr qint64 ResumeDelayMs = 2 * 60 * 1000;
    // No move takes a step further than this from its configured time.
    static constexpr qint64 MaxMoveMs = 24 * 60 * 60 * 1000;

    struct Setup
    {
        // The prefix character LFS hides lines by, and the word after it.
        char prefix = 0;
        QByteArray word;
        // The wall clock, in microseconds since the epoch.
        std::function<qint64()> clockUs;
    };

    AdminControl(const Setup &pSetup, PacketLink &pLink, const Roster &pRoster, Night &pNight);

    void handle(const HostEvent &pEvent);

    // What follows the prefix and the word in pLine ("delay 2" for
    // "!countdown delay 2"), or a null text when pLine is no command of ours.
    static QByteArray commandIn(const QByteArray &pLine, bool pPrefixed, char pPrefix, const QByteArray &pWord);

    // "2" (minutes), "1:30" (minutes and seconds) or "1:05:00", from 1 s to
    // 24 h, in ms; -1 for anything else.
    static qint64 parseDelay(const QByteArray &pArgument);
    // The next moment after pNow at which the clocks of pZone show "HH:MM" or
    // "HH:MM:SS", within 24 h; invalid for anything else.
    static QDateTime nextClockTime(const QByteArray &pArgument, const QDateTime &pNow, const QTimeZone &pZone);
    // The verbs an admin may type, "status | delay | ...", in the table's order.
    static QString verbNames();

private:
    Q_DISABLE_COPY(AdminControl)

    // One command, as the verbs see it.
    struct Request
    {
        quint8 ucid = 0;
        QString who;
        // The whole command, readable, for the console.
        QString shown;
        // What follows the verb and the step's name.
        QByteArray argument;
        // The step named, or the next one; nullptr when none waits.
        NightStep *step = nullptr;
    };
    struct Verb
    {
        const char *name;
        void (AdminControl::*handler)(const Request &);
        // Acts on a step that has not started.
        bool onWaitingStep;
    };
    static const Verb Verbs[];

    void command(quint8 pUcid, const QByteArray &pCommand);
    bool withinRate(quint8 pUcid);
    QString usage() const;
    // "the start" while the night is one step, the step's name otherwise.
    QString label(const NightStep *pStep) const;
    // What a verb about pStep, which is over, is answered (nullptr: the
    // night's last step that ran).
    QString overText(const NightStep *pStep) const;

    void status(const Request &pRequest);
    void delay(const Request &pRequest);
    void at(const Request &pRequest);
    void now(const Request &pRequest);
    void skip(const Request &pRequest);
    void hold(const Request &pRequest);
    void resume(const Request &pRequest);
    void cancel(const Request &pRequest);
    void move(const Request &pRequest, const QDateTime &pInstant);
    void refused(const Request &pRequest, const QString &pWhat, const QString &pWhy);

    QString statusText() const;
    void reply(quint8 pUcid, const QString &pText);
    void announce(const QString &pText);
    QDateTime clockNow() const;

    Setup mSetup;
    PacketLink &mLink;
    const Roster &mRoster;
    Night &mNight;
    QElapsedTimer mClock;
    // When each connection's last commands came, and whether a flood of
    // them has been reported in the current window.
    std::map<quint8, std::deque<qint64>> mRecent;
    std::map<quint8, bool> mFloodReported;
};

#endif
