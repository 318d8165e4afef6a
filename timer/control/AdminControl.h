#ifndef ADMINCONTROL_H
#define ADMINCONTROL_H

#include "insim/HostEvent.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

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
// finds the verb (Verbs, the table of them) and the step it is about (the one
// named, or the next one that has not run), and hands them to the verb, which
// answers, tells everyone and asks the night to move, run, skip, hold or
// cancel. It reads the night through its steps' public view alone. Owned by
// the session; on only with control.prefix set.
class AdminControl : public QObject
{
    Q_OBJECT

public:
    // More commands than this from one connection within RateWindowMs are
    // not answered: a flood costs a line, not a reply each.
    static constexpr int MaxCommandsPerWindow = 10;
    static constexpr qint64 RateWindowMs = 10000;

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


private:
    Q_DISABLE_COPY(AdminControl)

    void command(quint8 pUcid, const QByteArray &pCommand);
    bool withinRate(quint8 pUcid);
    void reply(quint8 pUcid, const QString &pText);
    // The night's steps, for a reply that names none of them.
    QString stepNames() const;
    // What a verb about pStep, which is over, is answered (nullptr: the
    // night's last step that ran).
    QString overText(const NightStep *pStep) const;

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
