// Key files of any content, loaded, walked, flattened and turned into settings.
#include "text/LfsText.h"
#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "config/Settings.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"

#include <QBuffer>

#include <cstdint>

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
        const Settings parsed(keyFile);
        if (parsed.pass.size() > IsIsiPacket::MaxTextLength || !parsed.eventDateTime.isValid())
            __builtin_trap();
        if (lfsTextFromConfig(parsed.timerString, IsBtnPacket::MaxTextLength).isNull() && !parsed.timerString.isNull())
            __builtin_trap();
    } catch (const SettingError &) {
    }
    return 0;
}
