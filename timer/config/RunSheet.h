#ifndef RUNSHEET_H
#define RUNSHEET_H

#include "config/SettingMap.h"
#include "effect/SessionEffect.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QTime>

#include <optional>
#include <vector>

class MKeyFile;

// One step of the night as config.ini plans it.
struct StepPlan
{
    enum class Start { Event, At, After, AfterFinish };
    QString name;                   // "event" for the configured event; as written otherwise
    QString title;                  // what players read: "Event", or the name with its first letter upper case
    Start start = Start::Event;
    QTime at;                       // Start::At
    QString anchor;                 // After/AfterFinish: the anchor step's name as its own section writes it
    qint64 delayMs = 0;             // After/AfterFinish: D
    QString commandFile;            // a file name in the folder; "timeout_commands.txt" for the event
    bool noCommands = false;        // "commands none"
    QByteArray timerString;         // raw, as in config.ini (UTF-8); the lead converts it
    std::vector<int> announce;      // seconds
    QByteArray announceString;
    qint32 blinkLast = 0;
    std::optional<SessionEffect::Kind> expect;   // nullopt: auto
    qint32 effectTimeout = 30;
    qint32 lateLimit = 0;           // 0: no limit
    qint32 showBefore = -1;         // seconds; -1: shown from the start (the event step)
    std::optional<bool> results;    // keep the result of the session it starts (set once read: yes in a night)
    qint32 resultsChat = 0;         // the first N of that result to chat once it is complete; 0: none
    // The step's own keys as written, sorted, "key value" a line: what records of earlier versions compare to
    // tell whether a step that started has been redefined since.
    QByteArray definition;
    // What the step sends, "commands FILE" or "commands none": the only change that makes a step that started
    // one for a person to look at.
    QByteArray sends;
    // The request id of the step's ping: the event step's 2, then one of its own for each step.
    quint8 reqI = 2;
    // The mistake its command file makes (it cannot be read, or cannot say what the step starts), as the line
    // that stops the program; it counts only while the step has still to run, which the record tells.
    QByteArray unreadable;
};

// The night's run sheet: the event step that [timer] plans, then a step for
// each [step NAME] section of config.ini, in the order of the file. Settings
// reads it once at start-up and owns the plans; every mistake in it stops the
// program there with SettingError, one line naming the section and the key.
namespace RunSheet {

// The name of the step [timer] plans; no section may take it.
constexpr const char *EventName = "event";
// The event step's title in a night unless [timer] writes one.
constexpr const char *EventTitle = "Event";
// A title goes before the longest words of a notice to everyone
// (" moved to 20:17:04 (23:59:59 later)") in one chat line.
constexpr int MaxTitleLength = 80;
// Seconds before a step of a [step] section at which its button appears
// unless show_before says otherwise.
constexpr qint32 DefaultShowBefore = 300;
// The longest D of "after NAME D", and the longest show_before.
constexpr qint64 MaxDelayMs = 24 * 60 * 60 * 1000;
// The event step pings with 2; 1 and 3 are the connection's and the state's,
// so the other steps take 4 and up, one each, to the last one a byte holds.
constexpr int EventReqI = 2;
constexpr int FirstStepReqI = 4;
constexpr int MaxSteps = 1 + 255 - FirstStepReqI + 1;

// The event step, then the [step NAME] sections in file order.
// The event step is [timer]'s: timer_string, announce, announce_string,
// blink_last, expect, effect_timeout and late_limit, checked, with their
// defaults, and timeout_commands.txt; its definition holds those keys and
// event_date, event_time and time_zone as written. A step takes each of those
// keys it leaves out from [timer] (announce_string: [timer]'s when written,
// else the step's caption). Each step is checked on its own and against the
// others: its name, its keys, its start (a time of day that is no other
// step's, or after a step that exists and does not wait for it), its command
// file in pFolder, read as it will be sent, and, after a step's finish, that
// the step starts a race or qualifying. pSettings is pKeyFile flattened,
// pEventTime timer.event_time.
// The keys a [step NAME] section takes, and those of [timer] that plan the
// event step, for the check of what config.ini says.
QByteArrayList stepKeys();
QByteArrayList eventKeys();

std::vector<StepPlan> read(const MKeyFile &pKeyFile, const SettingMap &pSettings, const QTime &pEventTime,
                           const QString &pFolder);

// The dotted name lines give a key of pStep: "timer.blink_last" for the
// event step, "step race1.blink_last" for [step race1].
QByteArray keyName(const StepPlan &pStep, const QByteArray &pKey);

// When a step that follows another starts, as --check says it while it has
// no instant yet: "5:00 after the finish of race1".
QString followText(const StepPlan &pStep);

} // namespace RunSheet

#endif
