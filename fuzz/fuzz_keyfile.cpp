// Key files of any content, loaded, walked, flattened and turned into settings,
// run sheet and all, against a folder of command files of every kind.
#include "text/LfsText.h"
#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "config/Settings.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <utility>

namespace {

// Command files that start a race, qualifying, the setup screen and nothing,
// and a folder in a command file's place; the fuzzer finds their names in the
// seeds.
QString commandFolder()
{
    static QTemporaryDir folder;
    static const bool written = [] {
        const std::pair<const char *, const char *> files[] = {
            {"timeout_commands.txt", "/qualify\n"}, {"race1.txt", "/restart\n"}, {"race2.txt", "/laps 5\n/restart\n"},
            {"q.txt", "/qualify\n"}, {"setup.txt", "/end\n"}, {"chat.txt", "Good luck\n"}};
        for (const auto &file : files) {
            QFile out(folder.filePath(QString::fromLatin1(file.first)));
            if (!out.open(QIODevice::WriteOnly) || out.write(file.second) < 0)
                return false;
        }
        return QDir(folder.path()).mkdir(QStringLiteral("folder.txt"));
    }();
    if (!written)
        __builtin_trap();
    return folder.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char *>(data), int(size));
    buffer.open(QIODevice::ReadOnly);
    const MKeyFile keyFile(buffer, QStringLiteral("config.ini"));

    for (MKeyFileSectionIterator section = keyFile.sections(); section.isValid(); section.next()) {
        for (MKeyFileKeyIterator entry = section.keys(); entry.isValid(); entry.next()) {
            if (entry.get(entry.key()) != entry.value())
                __builtin_trap();
        }
        if (keyFile.sectionCount(section.name()) < 1)
            __builtin_trap();
    }
    const SettingMap settings = flattenKeyFile(keyFile);
    for (const auto &entry : settings)
        settingToInt(entry.second);
    try {
        const Settings parsed(keyFile, commandFolder());
        if (parsed.pass.size() > IsIsiPacket::MaxTextLength || !parsed.eventDateTime.isValid())
            __builtin_trap();
        // A sheet that passes holds what its checks promise: the event step
        // first, names once, anchors among the steps, no two at one time.
        if (parsed.steps.empty() || parsed.steps.front().name != QLatin1String("event"))
            __builtin_trap();
        for (size_t index = 1; index < parsed.steps.size(); ++index) {
            const StepPlan &step = parsed.steps[index];
            bool anchorFound = step.start == StepPlan::Start::At;
            for (size_t other = 0; other < parsed.steps.size(); ++other) {
                const StepPlan &another = parsed.steps[other];
                if (other != index && another.name.compare(step.name, Qt::CaseInsensitive) == 0)
                    __builtin_trap();
                if (other != index && another.name == step.anchor)
                    anchorFound = true;
                if (other < index && step.start == StepPlan::Start::At && another.start == StepPlan::Start::At
                    && another.at == step.at)
                    __builtin_trap();
            }
            if (!anchorFound || step.start == StepPlan::Start::Event || step.delayMs < 0
                || step.delayMs > RunSheet::MaxDelayMs || (step.noCommands != step.commandFile.isEmpty()))
                __builtin_trap();
        }
        if (lfsTextFromConfig(parsed.timerString, IsBtnPacket::MaxTextLength).isNull() && !parsed.timerString.isNull())
            __builtin_trap();
    } catch (const SettingError &) {
    }
    return 0;
}
