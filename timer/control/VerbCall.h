#ifndef VERBCALL_H
#define VERBCALL_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

class Night;
class NightStep;
class PacketLink;

// One admin's command as its verb sees it: who typed what, the step it is
// about (the one named, or the next one that has not run), and what a verb
// may do: answer the one who typed it, tell everyone, say it on the console,
// and move a step. Made by admins' control for each command.
class VerbCall
{
public:
    struct Typed
    {
        quint8 ucid = 0;
        // For the console: "Anna (connection 1)".
        QString who;
        // The whole command, readable.
        QString shown;
        // What follows the verb and the step's name.
        QByteArray argument;
        NightStep *step = nullptr;
    };

    VerbCall(const Typed &pTyped, Night &pNight, PacketLink &pLink, std::function<qint64()> pClockUs);

    const Typed &typed() const { return mTyped; }
    NightStep *step() const { return mTyped.step; }
    Night &night() const { return mNight; }
    QDateTime now() const;

    void reply(const QString &pText) const;
    void announce(const QString &pText) const;
    // The console's line that nothing changed, and the reply that says why.
    void refused(const QString &pWhat, const QString &pWhy) const;
    // "the start" while the night is one step, the step's name otherwise.
    QString label(const NightStep *pStep) const;
    // The step to pInstant, said to everyone, or refused with the reason.
    void move(const QDateTime &pInstant) const;

private:
    Typed mTyped;
    Night &mNight;
    PacketLink &mLink;
    std::function<qint64()> mClockUs;
};

#endif
