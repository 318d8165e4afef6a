/*
 * Starts a browser through a shell, attaches to its page and exchanges JSON messages with it, each
 * ended by a zero byte. start() must succeed first, because it finds the session that open() and
 * evaluate() address their commands to. All commands go through call(), which matches an answer to
 * its command by number and keeps unread bytes in mReceived for the next round. Standard error is
 * gathered apart from this in mLog, for failure messages.
 */
#include "HeadlessChromium.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

// Long enough for a first start on a loaded machine; a browser that takes
// longer has failed.
constexpr int AnswerMs = 30000;

} // namespace

QString HeadlessChromium::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Asks the browser to close and kills it only if it does not go in time. The answer to the request
// is ignored, as the browser may end before giving one. The process must be gone before the
// members are destroyed: mProfile goes before mProcess, and its folder is removed with it.
HeadlessChromium::~HeadlessChromium()
{
    if (mProcess.state() == QProcess::NotRunning)
        return;
    call(QStringLiteral("Browser.close"), QJsonObject(), false);
    if (!mProcess.waitForFinished(AnswerMs)) {
        mProcess.kill();
        mProcess.waitForFinished(AnswerMs);
    }
}

bool HeadlessChromium::start(QString *pError)
{
    if (!mProfile.isValid()) {
        *pError = QStringLiteral("no folder for the browser's profile: ") + mProfile.errorString();
        return false;
    }
    // The shell hands the process's standard input and output to the browser
    // as the pipe's descriptors 3 and 4, which QProcess cannot set itself.
    const QStringList arguments{
        QStringLiteral("-c"),
        QStringLiteral("exec \"$0\" \"$@\" 3<&0 4>&1 >/dev/null </dev/null"),
        program(),
        QStringLiteral("--headless"),
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--user-data-dir=") + mProfile.path(),
        QStringLiteral("--window-size=1280,1024"),
        QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("about:blank"),
    };
    // Connected before the start, so that the first lines are gathered as well.
    QObject::connect(&mProcess, &QProcess::readyReadStandardError, [this] {
        mLog += mProcess.readAllStandardError();
    });
    // After -c and the script, sh takes program() as $0 and the rest as $@. Its exec replaces the
    // shell, so mProcess is then the browser itself and kill() reaches it. waitForStarted() speaks
    // for the shell only: a browser that cannot run shows in the first call(), which returns an
    // error and so no page.
    mProcess.start(QStringLiteral("/bin/sh"), arguments);
    if (!mProcess.waitForStarted(AnswerMs)) {
        *pError = QStringLiteral("cannot start chromium: ") + mProcess.errorString();
        return false;
    }
    const QJsonObject targets = call(QStringLiteral("Target.getTargets"), QJsonObject(), false);
    QString page;
    for (const QJsonValue &target : targets.value(QStringLiteral("targetInfos")).toArray()) {
        if (target.toObject().value(QStringLiteral("type")).toString() == QLatin1String("page"))
            page = target.toObject().value(QStringLiteral("targetId")).toString();
    }
    if (page.isEmpty()) {
        *pError = QStringLiteral("chromium shows no page: ") + QString::fromUtf8(QJsonDocument(targets).toJson());
        return false;
    }
    // "flatten" lets commands for the page travel over the same pipe, marked with the sessionId
    // that call() adds.
    const QJsonObject attached = call(QStringLiteral("Target.attachToTarget"),
                                      QJsonObject{{QStringLiteral("targetId"), page}, {QStringLiteral("flatten"), true}},
                                      false);
    mSession = attached.value(QStringLiteral("sessionId")).toString();
    if (mSession.isEmpty()) {
        *pError = QStringLiteral("cannot attach to chromium's page: ") + QString::fromUtf8(QJsonDocument(attached).toJson());
        return false;
    }
    return true;
}

// True means that the navigation was accepted, not that the page has finished loading. A refused
// command carries "error", a failed navigation "errorText".
bool HeadlessChromium::open(const QUrl &pUrl, QString *pError)
{
    const QJsonObject answer = call(QStringLiteral("Page.navigate"),
                                    QJsonObject{{QStringLiteral("url"), pUrl.toString()}}, true);
    if (answer.contains(QStringLiteral("error")) || answer.contains(QStringLiteral("errorText"))) {
        *pError = QStringLiteral("chromium cannot open %1: %2")
                      .arg(pUrl.toString(), QString::fromUtf8(QJsonDocument(answer).toJson()));
        return false;
    }
    return true;
}

QJsonValue HeadlessChromium::evaluate(const QString &pExpression)
{
    // returnByValue asks for the value itself instead of a handle to an object. For 1+2 call()
    // returns {"result": {"type": "number", "value": 3, ...}}, from which 3 is taken.
    const QJsonObject answer = call(QStringLiteral("Runtime.evaluate"),
                                    QJsonObject{{QStringLiteral("expression"), pExpression},
                                                {QStringLiteral("returnByValue"), true}},
                                    true);
    if (answer.contains(QStringLiteral("error")) || answer.contains(QStringLiteral("exceptionDetails")))
        return QJsonValue(QJsonValue::Undefined);
    return answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

QString HeadlessChromium::log()
{
    mLog += mProcess.readAllStandardError();
    return QString::fromUtf8(mLog);
}

QJsonObject HeadlessChromium::call(const QString &pMethod, const QJsonObject &pParams, bool pInPage)
{
    // Numbers start at 1, so an event, which has no id and reads as 0, never matches a command.
    const int id = ++mLastId;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), pMethod},
                        {QStringLiteral("params"), pParams}};
    if (pInPage)
        message.insert(QStringLiteral("sessionId"), mSession);
    mProcess.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0');

    // The event loop runs meanwhile, so that the host in the test's process
    // goes on too.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&mProcess, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QObject::connect(&mProcess, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < AnswerMs) {
        // Read before waiting, so that bytes which are already here are not waited for. One read
        // may hold several messages or part of one; the part stays until its zero byte comes.
        mReceived += mProcess.readAllStandardOutput();
        int end;
        while ((end = mReceived.indexOf('\0')) >= 0) {
            const QJsonObject answer = QJsonDocument::fromJson(mReceived.left(end)).object();
            mReceived.remove(0, end + 1);
            // Events and late answers to earlier commands are not waited for.
            if (answer.value(QStringLiteral("id")).toInt() != id)
                continue;
            if (answer.contains(QStringLiteral("error")))
                return QJsonObject{{QStringLiteral("error"), answer.value(QStringLiteral("error"))}};
            return answer.value(QStringLiteral("result")).toObject();
        }
        // Checked after the reading, so that an answer sent just before the browser ended still
        // counts.
        if (mProcess.state() == QProcess::NotRunning)
            break;
        // Only the time that is left: after 12 s of unrelated events the wait is at most 18 s
        // more.
        deadline.start(int(AnswerMs - waited.elapsed()));
        loop.exec();
    }
    return QJsonObject{{QStringLiteral("error"), QStringLiteral("no answer from chromium to %1").arg(pMethod)}};
}
