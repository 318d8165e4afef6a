// Builds the settings from config.ini in the working directory and prints every
// field, so that tests can look at start-up from outside the process.
#include "Settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const Settings settings;
    const QByteArray report = "server=" + settings.server + "\nport=" + QByteArray::number(settings.port)
        + "\npass_bytes=" + QByteArray::number(settings.pass.size()) + "\nevent_local="
        + settings.eventDateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm t")).toUtf8() + "\nevent_utc="
        + settings.eventDateTime.toUTC().toString(Qt::ISODate).toUtf8() + '\n';
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    return 0;
}
