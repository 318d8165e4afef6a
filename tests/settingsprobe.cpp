// Builds the settings from config.ini in the working directory and prints the
// fields that depend on the time zone, which is read once per process: each
// case runs the probe in a zone of its own.
#include "config/SettingMap.h"
#include "config/Settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    try {
        const Settings settings;
        const QByteArray report = "server=" + settings.server + "\nport=" + QByteArray::number(settings.port)
            + "\npass_bytes=" + QByteArray::number(settings.pass.size()) + "\nevent_local="
            + settings.eventDateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm t")).toUtf8() + "\nevent_utc="
            + settings.eventDateTime.toUTC().toString(Qt::ISODate).toUtf8() + '\n';
        std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    } catch (const SettingError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
