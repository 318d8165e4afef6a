#include "config/RunSheet.h"

#include "MKeyFile/MKeyFile.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "config/CommandFile.h"
#include "text/LfsText.h"
#include "time/DurationFormat.h"
#include "time/TimeText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

// The keys a step shares with [timer], and those only a step has.
const char *const SharedKeys[] = {"timer_string", "announce", "announce_string", "blink_last",
                                  "expect", "effect_timeout", "late_limit", "results", "results_chat"};
const char *const OwnKeys[] = {"at", "after", "commands", "show_before", "title"};
// The event step's keys of [timer] beside the shared ones: when it starts.
const char *const EventKeys[] = {"event_date", "event_time", "time_zone"};

const QByteArray StepPrefix = "step";
const QByteArray NameRule = "with NAME a letter, then letters, digits, - or _";
const QByteArray AfterForms = "\"after NAME D\" or \"after NAME finish D\"";
const QByteArray NoCommands = "none";

// A step as the checks see it: its plan, where lines find it, and what its
// commands ask of LFS.
struct Entry
{
    StepPlan plan;
    // "step race1"; "timer" for the event step.
    QByteArray section;
    // The value of at or after as written, for the lines about it.
    QByteArray startText;
    // The step After/AfterFinish waits for, an index of the sheet.
    size_t anchor = 0;
    // What the commands ask for; nullopt for commands none and for the event
    // step, whose file is read only when a step waits for its finish.
    std::optional<SessionEffect::Kind> commandsEffect;
};

// ASCII alone, whatever the locale says of other bytes: names are matched by
// folding their case.
bool isLetter(char pCharacter)
{
    return (pCharacter >= 'a' && pCharacter <= 'z') || (pCharacter >= 'A' && pCharacter <= 'Z');
}

bool isStepName(const QByteArray &pName)
{
    if (pName.isEmpty() || !isLetter(pName.at(0)))
        return false;
    for (const char character : pName) {
        if (!isLetter(character) && !(character >= '0' && character <= '9') && character != '-' && character != '_')
            return false;
    }
    return true;
}

bool isStepKey(const QByteArray &pKey)
{
    const auto named = [&pKey](const char *pKnown) { return pKey == pKnown; };
    return std::any_of(std::begin(SharedKeys), std::end(SharedKeys), named)
        || std::any_of(std::begin(OwnKeys), std::end(OwnKeys), named);
}

QByteArray knownKeys()
{
    QByteArrayList keys;
    for (const char *key : OwnKeys)
        keys.append(key);
    for (const char *key : SharedKeys)
        keys.append(key);
    const QByteArray last = keys.takeLast();
    return keys.join(", ") + " or " + last;
}

QByteArray folded(const QString &pName)
{
    return pName.toLatin1().toLower();
}

// A name of a command file that stays in the folder: no folder part, no drive
// (C:x on Windows), nothing that is not a name.
bool isPlainFileName(const QByteArray &pName)
{
    if (pName.isEmpty() || pName == "." || pName == "..")
        return false;
    for (const char character : pName) {
        if (character == '/' || character == '\\' || character == ':' || static_cast<unsigned char>(character) < ' ')
            return false;
    }
    return true;
}

QString shownPath(const QString &pFolder, const QString &pName)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(pFolder).filePath(pName)));
}

// The whole file at pPath, or false with the reason it cannot be read. Only a
// regular file counts: a folder or a pipe of that name is no command file.
bool readWhole(const QString &pPath, QByteArray *pContent, QString *pError)
{
    const QFileInfo info(pPath);
    if (info.exists() && !info.isFile()) {
        *pError = info.isDir() ? QStringLiteral("a folder") : QStringLiteral("not a regular file");
        return false;
    }
    QFile file(pPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *pError = file.errorString();
        return false;
    }
    *pContent = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *pError = file.errorString();
        return false;
    }
    return true;
}

// A file saved as UTF-16 without its mark would go out as broken lines:
// the step that owns it cannot run.
QByteArray utf16Line(const QString &pStep, const QString &pPath)
{
    const QByteArray step = pStep == QLatin1String(RunSheet::EventName) ? QByteArray("the event step") : pStep.toUtf8();
    return pPath.toUtf8() + ", the command file of " + step
        + ", looks like UTF-16 without a byte-order mark, which tarvel cannot read: save it as UTF-8";
}

void readCommands(const QString &pFolder, const SettingMap &pOwn, Entry &pEntry)
{
    StepPlan &plan = pEntry.plan;
    const QByteArray key = pEntry.section + ".commands";
    const auto written = pOwn.find(key);
    if (written != pOwn.end() && written->second == NoCommands) {
        plan.noCommands = true;
        plan.commandFile.clear();
        plan.sends = "commands none\n";
        return;
    }
    if (written != pOwn.end() && !isPlainFileName(written->second)) {
        badSettingValue(key, written->second, "the name of a file in the folder of config.ini (no folder, / or \\), "
                                              "or none for a step without commands");
    }
    plan.commandFile = written != pOwn.end() ? QString::fromUtf8(written->second) : plan.name + QStringLiteral(".txt");
    plan.sends = "commands " + plan.commandFile.toUtf8() + '\n';
    const QString path = QDir(pFolder).filePath(plan.commandFile);
    QByteArray content;
    QString error;
    if (!readWhole(path, &content, &error)) {
        const QByteArray reason = '(' + shownPath(pFolder, plan.commandFile).toUtf8() + ": " + error.toUtf8() + ')';
        if (written != pOwn.end()) {
            plan.unreadable =
                '\'' + key + "' is \"" + written->second + "\", expected a readable command file, or none " + reason;
        } else {
            plan.unreadable = '\'' + key + "' is not set, so the step sends " + plan.commandFile.toUtf8()
                + ", which cannot be read " + reason + ": write the file, or commands none for a step without commands";
        }
        return;
    }
    if (CommandFile::looksLikeUtf16(content)) {
        plan.unreadable = utf16Line(plan.name, shownPath(pFolder, plan.commandFile));
        return;
    }
    // As the step reads it when it runs.
    pEntry.commandsEffect = SessionEffect::fromCommands(CommandFile::read(content, IsMstPacket::MaxTextLength).messages);
}

// The longest words a notice puts after a title.
constexpr int LongestNoticeAfterTitle = sizeof(" moved to 20:17:04 (23:59:59 later)") - 1;
static_assert(RunSheet::MaxTitleLength + LongestNoticeAfterTitle <= IsMtcPacket::MaxTextLength,
              "a title leaves room for its notice");

// The title under pKey, or pDefault when it is not written: some text that
// fits a chat line beside the words around it, never a name players cannot
// read.
QString readTitle(const SettingMap &pSettings, const QByteArray &pKey, const QString &pDefault)
{
    const auto written = pSettings.find(pKey);
    if (written == pSettings.end())
        return pDefault;
    const QByteArray expected = "a title of 1 to " + QByteArray::number(RunSheet::MaxTitleLength)
        + " bytes of LFS text";
    if (written->second.isEmpty())
        badSettingValue(pKey, written->second, expected);
    const QString title = QString::fromUtf8(written->second);
    LfsTextNotes notes;
    toLfsText(title, RunSheet::MaxTitleLength, &notes);
    if (notes.cut)
        badSettingValue(pKey, written->second, expected);
    return title;
}

// "at HH:MM[:SS]" or "after NAME [finish] D", with NAME one of pSheet.
void readStart(const SettingMap &pOwn, const std::vector<Entry> &pSheet, Entry &pEntry)
{
    StepPlan &plan = pEntry.plan;
    const QByteArray atKey = pEntry.section + ".at";
    const QByteArray afterKey = pEntry.section + ".after";
    const auto at = pOwn.find(atKey);
    const auto after = pOwn.find(afterKey);
    if (at != pOwn.end() && after != pOwn.end())
        settingFailure('\'' + atKey + "' and '" + afterKey + "' are both set: keep one of them");
    if (at == pOwn.end() && after == pOwn.end()) {
        settingFailure("neither '" + atKey + "' nor '" + afterKey + "' was specified: a step starts at a time of "
                       "day or after another step");
    }
    if (at != pOwn.end()) {
        pEntry.startText = at->second;
        plan.start = StepPlan::Start::At;
        plan.at = timeOfDay(at->second);
        if (!plan.at.isValid())
            badSettingValue(atKey, at->second, "a time of day as HH:MM or HH:MM:SS, for example 21:15");
        return;
    }

    pEntry.startText = after->second;
    const QList<QByteArray> words = after->second.split(' ');
    if ((words.size() != 2 && words.size() != 3) || (words.size() == 3 && words.at(1) != "finish"))
        badSettingValue(afterKey, after->second, AfterForms);
    plan.start = words.size() == 3 ? StepPlan::Start::AfterFinish : StepPlan::Start::After;
    plan.delayMs = parseDuration(words.last(), 0, RunSheet::MaxDelayMs);
    if (plan.delayMs < 0) {
        badSettingValue(afterKey, after->second, AfterForms + " with D minutes, M:SS or H:MM:SS, from 0 to 24 h (\""
                                                     + words.last() + "\" is none of them)");
    }
    const QByteArray anchor = words.first().toLower();
    for (size_t index = 0; index < pSheet.size(); ++index) {
        if (folded(pSheet[index].plan.name) != anchor)
            continue;
        if (&pSheet[index] == &pEntry) {
            badSettingValue(afterKey, after->second, AfterForms + " with NAME another step (a step cannot wait for "
                                                         "itself)");
        }
        pEntry.anchor = index;
        plan.anchor = pSheet[index].plan.name;
        return;
    }
    badSettingValue(afterKey, after->second, AfterForms + " with NAME a step of this config.ini (there is no step "
                                                 + words.first() + ')');
}

// The keys a step shares with [timer], under pSection ("timer" or "step
// NAME"); a key left out keeps pPlan's value, and the announcement text, left
// out, is pAnnounceString, or else the caption.
void readSharedKeys(const SettingMap &pSettings, const QByteArray &pSection,
                    const std::optional<QByteArray> &pAnnounceString, StepPlan *pPlan)
{
    const QByteArray prefix = pSection + '.';
    pPlan->timerString = optionalSetting(pSettings, prefix + "timer_string", pPlan->timerString);

    // Lead times of the announcements, each a whole number of seconds.
    const QByteArray announceKey = prefix + "announce";
    const auto leads = pSettings.find(announceKey);
    if (leads != pSettings.end()) {
        pPlan->announce.clear();
        for (const QByteArray &lead : leads->second.split(' ')) {
            if (lead.isEmpty())
                continue;
            bool whole = false;
            const int seconds = lead.toInt(&whole);
            if (!whole || seconds < 1 || seconds > 86400 || lead.startsWith('+')) {
                badSettingValue(announceKey, leads->second,
                                "lead times in whole seconds from 1 to 86400, separated by spaces");
            }
            pPlan->announce.push_back(seconds);
        }
    }
    pPlan->announceString =
        optionalSetting(pSettings, prefix + "announce_string", pAnnounceString.value_or(pPlan->timerString));

    const QByteArray blinkKey = prefix + "blink_last";
    pPlan->blinkLast = boundedSetting(pSettings, blinkKey, optionalSetting(pSettings, blinkKey, pPlan->blinkLast), 0,
                                      std::numeric_limits<qint32>::max(), "a number of seconds, 0 for no blinking");
    // Like every number key, written without a value it counts as not written.
    const QByteArray lateKey = prefix + "late_limit";
    if (!optionalSetting(pSettings, lateKey, QByteArray()).isEmpty()) {
        pPlan->lateLimit = boundedSetting(pSettings, lateKey, optionalSetting(pSettings, lateKey, 0), 1,
                                          std::numeric_limits<qint32>::max(), "a number of seconds of at least 1");
    }
    const QByteArray expectKey = prefix + "expect";
    const auto expect = pSettings.find(expectKey);
    if (expect != pSettings.end() && !SessionEffect::fromSetting(expect->second, &pPlan->expect))
        badSettingValue(expectKey, expect->second, "auto, race, qualifying, setup or none");
    const QByteArray timeoutKey = prefix + "effect_timeout";
    pPlan->effectTimeout = boundedSetting(pSettings, timeoutKey,
                                          optionalSetting(pSettings, timeoutKey, pPlan->effectTimeout), 1, 600,
                                          "a number of seconds from 1 to 600");
    const QByteArray resultsKey = prefix + "results";
    const auto results = pSettings.find(resultsKey);
    if (results != pSettings.end()) {
        if (results->second != "yes" && results->second != "no")
            badSettingValue(resultsKey, results->second, "yes or no");
        pPlan->results = results->second == "yes";
    }
    const QByteArray chatKey = prefix + "results_chat";
    pPlan->resultsChat = boundedSetting(pSettings, chatKey, optionalSetting(pSettings, chatKey, pPlan->resultsChat), 0,
                                        80, "a number of drivers from 0 to 80");
}

void readStep(const MKeyFile &pKeyFile, const SettingMap &pSettings, const QString &pFolder,
              const std::vector<Entry> &pSheet, Entry &pEntry)
{
    StepPlan &plan = pEntry.plan;
    SettingMap own;
    for (MKeyFileKeyIterator written = pKeyFile.keys(pEntry.section); written.isValid(); written.next()) {
        const QByteArray key = pEntry.section + '.' + written.key();
        if (!isStepKey(written.key()))
            settingFailure('\'' + key + "' is not a key of a step, expected " + knownKeys());
        own[key] = written.value();
        // What players read changes nothing of what the step did.
        if (written.key() != "title")
            plan.definition += written.key() + ' ' + written.value() + '\n';
    }
    plan.title = readTitle(own, pEntry.section + ".title", plan.name.left(1).toUpper() + plan.name.mid(1));
    readStart(own, pSheet, pEntry);
    readCommands(pFolder, own, pEntry);
    // A step without an announcement text of its own takes [timer]'s, or
    // else, as the event step does, its caption.
    const auto announceString = pSettings.find("timer.announce_string");
    readSharedKeys(own, pEntry.section,
                   announceString == pSettings.end() ? std::nullopt : std::optional<QByteArray>(announceString->second),
                   &plan);
    const QByteArray showKey = pEntry.section + ".show_before";
    plan.showBefore = boundedSetting(own, showKey, optionalSetting(own, showKey, RunSheet::DefaultShowBefore), 0,
                                     qint32(RunSheet::MaxDelayMs / 1000), "a number of seconds from 0 to 86400");
}

// The event step as [timer] plans it.
StepPlan eventStep(const SettingMap &pSettings)
{
    StepPlan plan;
    plan.name = QString::fromLatin1(RunSheet::EventName);
    plan.commandFile = QString::fromLatin1(CommandFile::Name);
    plan.title = readTitle(pSettings, "timer.title", QString::fromLatin1(RunSheet::EventTitle));
    readSharedKeys(pSettings, "timer", std::nullopt, &plan);
    // The map holds [timer]'s keys in the order the definition wants: by name.
    const QByteArray prefix = "timer.";
    for (auto entry = pSettings.lower_bound(prefix); entry != pSettings.end() && entry->first.startsWith(prefix);
         ++entry) {
        const QByteArray key = entry->first.mid(prefix.size());
        const auto defines = [&key](const char *pKey) { return key == pKey; };
        if (std::any_of(std::begin(SharedKeys), std::end(SharedKeys), defines)
            || std::any_of(std::begin(EventKeys), std::end(EventKeys), defines))
            plan.definition += key + ' ' + entry->second + '\n';
    }
    return plan;
}

// Two steps at one instant would race for the host: an at that is the
// event's time or another at's.
void checkInstants(const std::vector<Entry> &pSheet, const QTime &pEventTime)
{
    const QByteArray expected = "a time of day at which no other step starts ";
    for (size_t index = 1; index < pSheet.size(); ++index) {
        const Entry &entry = pSheet[index];
        if (entry.plan.start != StepPlan::Start::At)
            continue;
        const QByteArray key = entry.section + ".at";
        if (entry.plan.at == pEventTime) {
            badSettingValue(key, entry.startText,
                            expected + "(timer.event_time is " + pEventTime.toString(QStringLiteral("HH:mm")).toUtf8()
                                + ')');
        }
        for (size_t other = 1; other < index; ++other) {
            const Entry &earlier = pSheet[other];
            if (earlier.plan.start == StepPlan::Start::At && earlier.plan.at == entry.plan.at) {
                badSettingValue(key, entry.startText,
                                expected + "(step " + earlier.plan.name.toUtf8() + " starts at " + earlier.startText
                                    + " too)");
            }
        }
    }
}

bool waitsForAnother(const StepPlan &pPlan)
{
    return pPlan.start == StepPlan::Start::After || pPlan.start == StepPlan::Start::AfterFinish;
}

// Steps that wait for each other never start; the first step of the file on
// such a circle names it.
void checkCircles(const std::vector<Entry> &pSheet)
{
    for (size_t index = 1; index < pSheet.size(); ++index) {
        if (!waitsForAnother(pSheet[index].plan))
            continue;
        std::vector<size_t> path{index};
        size_t next = pSheet[index].anchor;
        // Each step waits for one other at most: the walk ends at a step that
        // waits for none, or comes back to one it passed.
        while (waitsForAnother(pSheet[next].plan) && std::find(path.begin(), path.end(), next) == path.end()) {
            path.push_back(next);
            next = pSheet[next].anchor;
        }
        if (next != index)
            continue;
        QByteArray circle;
        for (const size_t step : path)
            circle += pSheet[step].plan.name.toUtf8() + " -> ";
        circle += pSheet[index].plan.name.toUtf8();
        badSettingValue(pSheet[index].section + ".after", pSheet[index].startText,
                        AfterForms + " with NAME a step that does not wait for this one (" + circle + ')');
    }
}

// Only a race and qualifying finish: what the step's expect says, or else
// what its commands ask for; false with the reason for anything else, and
// pFileSays false when that is because its command file is missing or cannot
// be read.
bool startsASession(const Entry &pEntry, const QString &pFolder, QByteArray *pReason, bool *pFileSays)
{
    const StepPlan &plan = pEntry.plan;
    SessionEffect::Kind kind = SessionEffect::Kind::None;
    *pFileSays = true;
    if (plan.expect) {
        kind = *plan.expect;
        *pReason = "its expect is " + SessionEffect::settingName(kind);
    } else if (plan.noCommands) {
        *pReason = "it has no commands";
    } else if (pEntry.commandsEffect) {
        kind = *pEntry.commandsEffect;
        *pReason = "its commands ask for " + SessionEffect::name(kind).toUtf8();
    } else if (!plan.unreadable.isEmpty()) {
        *pFileSays = false;
        *pReason = "its command file cannot be read";
    } else {
        const CommandFile::Loaded loaded =
            CommandFile::load(pFolder, QString::fromLatin1(CommandFile::Name), IsMstPacket::MaxTextLength);
        *pFileSays = loaded.state == CommandFile::Loaded::Read;
        if (loaded.state == CommandFile::Loaded::Missing) {
            *pReason = "its command file " + QByteArray(CommandFile::Name) + " is missing";
        } else if (loaded.state == CommandFile::Loaded::Unreadable) {
            *pReason = "its command file " + shownPath(pFolder, plan.commandFile).toUtf8() + " cannot be read ("
                + loaded.error.toUtf8() + ')';
        } else {
            kind = SessionEffect::fromCommands(loaded.content.messages);
            *pReason = "its commands ask for " + SessionEffect::name(kind).toUtf8();
        }
    }
    return kind == SessionEffect::Kind::Race || kind == SessionEffect::Kind::Qualifying;
}

void checkFinishes(std::vector<Entry> &pSheet, const QString &pFolder)
{
    for (size_t index = 1; index < pSheet.size(); ++index) {
        if (pSheet[index].plan.start != StepPlan::Start::AfterFinish)
            continue;
        Entry &anchor = pSheet[pSheet[index].anchor];
        QByteArray reason;
        bool fileSays = true;
        if (startsASession(anchor, pFolder, &reason, &fileSays))
            continue;
        const QByteArray line = '\'' + pSheet[index].section + ".after' is \"" + pSheet[index].startText
            + "\", expected \"after NAME finish D\" with NAME a step that starts a race or qualifying ("
            + anchor.plan.name.toUtf8() + " starts neither: " + reason + ')';
        // A file that is missing or cannot be read says nothing of a step
        // that already ran: the record knows what it started.
        if (!fileSays && anchor.plan.unreadable.isEmpty())
            anchor.plan.unreadable = line;
        else if (fileSays)
            settingFailure(line);
    }
}

} // namespace

std::vector<StepPlan> RunSheet::read(const MKeyFile &pKeyFile, const SettingMap &pSettings, const QTime &pEventTime,
                                     const QString &pFolder)
{
    std::vector<Entry> sheet(1);
    sheet.front().plan = eventStep(pSettings);
    sheet.front().section = "timer";
    {
        // The event step's file is read at its time; one that cannot be
        // read as text is known now.
        QByteArray content;
        QString error;
        const QString path = QDir(pFolder).filePath(QString::fromLatin1(CommandFile::Name));
        if (QFileInfo(path).isFile() && readWhole(path, &content, &error) && CommandFile::looksLikeUtf16(content)) {
            sheet.front().plan.unreadable =
                utf16Line(QString::fromLatin1(EventName), shownPath(pFolder, QString::fromLatin1(CommandFile::Name)));
        }
    }

    // Names first: a step's after may name one further down.
    for (const QByteArray &header : pKeyFile.headers()) {
        if (header != StepPrefix && !header.startsWith(StepPrefix + ' '))
            continue;
        const QByteArray name = header.mid(StepPrefix.size() + 1);
        const QByteArray shown = "'[" + header + "]'";
        if (name.isEmpty())
            settingFailure(shown + " names no step, expected [step NAME] " + NameRule);
        if (!isStepName(name))
            settingFailure(shown + " is not a step's name, expected [step NAME] " + NameRule);
        if (name.toLower() == EventName) {
            settingFailure(shown + " takes the event step's name, expected [step NAME] with NAME other than event "
                                   "([timer] plans the event step)");
        }
        if (sheet.size() >= size_t(RunSheet::MaxSteps)) {
            settingFailure(shown + " is one step too many: a night has at most " + QByteArray::number(RunSheet::MaxSteps)
                           + " steps, since each step's ping needs a request id of its own");
        }
        for (size_t index = 1; index < sheet.size(); ++index) {
            if (folded(sheet[index].plan.name) == name.toLower()) {
                settingFailure(shown + " repeats [" + sheet[index].section + "], expected each step once (names "
                                       "match without regard to case)");
            }
        }
        Entry entry;
        entry.section = header;
        entry.plan = sheet.front().plan;
        entry.plan.name = QString::fromLatin1(name);
        entry.plan.commandFile.clear();
        entry.plan.definition.clear();
        entry.plan.reqI = quint8(RunSheet::FirstStepReqI + int(sheet.size()) - 1);
        sheet.push_back(entry);
    }
    for (size_t index = 1; index < sheet.size(); ++index)
        readStep(pKeyFile, pSettings, pFolder, sheet, sheet[index]);
    checkInstants(sheet, pEventTime);
    checkCircles(sheet);
    checkFinishes(sheet, pFolder);

    // A night keeps its results unless config.ini says otherwise; a config
    // without steps keeps none, and its bytes on the wire stay as they were.
    for (Entry &entry : sheet) {
        if (!entry.plan.results)
            entry.plan.results = sheet.size() > 1;
    }

    std::vector<StepPlan> plans;
    plans.reserve(sheet.size());
    for (Entry &entry : sheet)
        plans.push_back(std::move(entry.plan));
    return plans;
}

QByteArrayList RunSheet::stepKeys()
{
    QByteArrayList keys;
    for (const char *key : OwnKeys)
        keys.append(key);
    for (const char *key : SharedKeys)
        keys.append(key);
    return keys;
}

QByteArrayList RunSheet::eventKeys()
{
    QByteArrayList keys;
    for (const char *key : EventKeys)
        keys.append(key);
    for (const char *key : SharedKeys)
        keys.append(key);
    return keys;
}

QByteArray RunSheet::keyName(const StepPlan &pStep, const QByteArray &pKey)
{
    if (pStep.name == QLatin1String(EventName))
        return "timer." + pKey;
    return StepPrefix + ' ' + pStep.name.toUtf8() + '.' + pKey;
}

QString RunSheet::followText(const StepPlan &pStep)
{
    const QString after = QString::fromLatin1(formatDuration(pStep.delayMs));
    return pStep.start == StepPlan::Start::AfterFinish
        ? QStringLiteral("%1 after the finish of %2").arg(after, pStep.anchor)
        : QStringLiteral("%1 after %2's session started").arg(after, pStep.anchor);
}
