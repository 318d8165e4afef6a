// The page of tarvel-host --screen in a real headless Chromium: the host in
// this process takes packets from a client and writes the page, the browser
// runs it from its file as a person's would, and the test reads what it drew:
// each button's rectangle measured in the button area's units, its text and
// colours, the session and its changes, the chat lines, and what a hostile
// text became.
#include "HeadlessChromium.h"
#include "InSimHost.h"
#include "ScreenModel.h"
#include "ScreenPage.h"
#include "ScreenPageHtml.h"
#include "ScreenState.h"
#include "insim/InSim.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

// How long the page may take to show what the host wrote: it loads the state
// every 250 ms, but a browser on a loaded machine may lag.
constexpr int ShownWithinMs = 20000;

// What the page drew, measured as a person would see it: rectangles in the
// button area's units (0 to 200 both ways), text as shown, computed colours.
const char drawnExpression[] = R"js((function () {
  function units(rect, area) {
    return [(rect.left - area.left) * 200 / area.width, (rect.top - area.top) * 200 / area.height,
            rect.width * 200 / area.width, rect.height * 200 / area.height];
  }
  var stale = document.getElementById('stale');
  return JSON.stringify({
    racing: document.getElementById('phase').dataset.racing || '',
    kind: document.getElementById('phase').dataset.kind || '',
    phase: document.getElementById('phase').textContent,
    session: Array.from(document.querySelectorAll('#sessionLines li')).map(function (line) {
      return line.children.length < 2 ? line.textContent : line.children[1].textContent;
    }),
    notice: stale.hidden ? '' : stale.textContent,
    images: document.getElementsByTagName('img').length,
    scriptsRan: typeof window.owned !== 'undefined',
    screens: Array.from(document.querySelectorAll('.screen')).map(function (screen) {
      var wide = screen.querySelector('.wide').getBoundingClientRect();
      var area = screen.querySelector('.area').getBoundingClientRect();
      return {
        ucid: Number(screen.dataset.ucid),
        caption: screen.querySelector('figcaption').textContent,
        hidden: screen.classList.contains('hidden'),
        wide: [wide.width / wide.height, (area.left - wide.left) / wide.width, area.width / wide.width,
               (area.top - wide.top) / wide.height, area.height / wide.height],
        recommended: units(screen.querySelector('.recommended').getBoundingClientRect(), area),
        buttons: Array.from(screen.querySelectorAll('.button')).map(function (button) {
          var rect = button.getBoundingClientRect();
          return {
            units: button.dataset.units,
            drawn: units(rect, area),
            text: button.textContent,
            textHeight: parseFloat(getComputedStyle(button).fontSize) / rect.height,
            runs: Array.from(button.children).map(function (run) {
              return getComputedStyle(run).color + '|' + run.textContent;
            })
          };
        })
      };
    }),
    chat: Array.from(document.querySelectorAll('#lines li')).map(function (line) {
      var parts = Array.from(line.children);
      return parts.length < 3 ? line.textContent : parts[1].textContent + ' ' +
        parts.slice(2).map(function (run) { return run.textContent; }).join('');
    })
  });
})())js";

// Borrowed pointer to the browser that TestScreenBrowser owns. It is set once the browser has
// started and cleared before it is destroyed, so drawn() and the tests may use it only between
// initTestCase() and cleanupTestCase(). One Chromium serves all tests, and each test opens its own
// page in it.
HeadlessChromium *browser = nullptr;

// The host in this process with its page, and one client that shows buttons.
// The host's sessions run pSpeed times faster than the wall clock.
struct Session
{
    // Brings the parts up in dependency order: the page is written, the host gets the model and
    // listens, then the client connects and introduces itself. Nothing has crossed the socket when
    // the constructor returns. Host and client share this thread, so packets move when the event
    // loop runs, as it does inside the QTRY waits.
    explicit Session(double pSpeed = 1)
        : display(&shown)
        , page(std::make_unique<ScreenPage>(model, folder.filePath(QStringLiteral("screen.html"))))
        , host(options(pSpeed), display)
    {
        // A QVERIFY here would merely leave the constructor and let the test carry on with a
        // broken session, so a page that cannot start aborts the whole run.
        QString error;
        if (!page->start(&error))
            qFatal("%s", qPrintable(error));
        host.setScreen(&model);
        // Must come before the connect: with port 0 the system picks the port, and serverPort()
        // can tell it only once the host listens.
        host.listen(nullptr);
        client.connectToHost(QHostAddress::LocalHost, host.serverPort());
        // The first packet on the connection, ahead of any button or message a test sends.
        // QTcpSocket buffers writes made while it is still connecting, and TCP keeps their order,
        // so tests can send straight after construction.
        const IsIsiPacket init("Tarvel", QByteArray());
        client.write(init.data(), IsIsiPacket::Size);
    }

    // Static because the constructor calls it in the initialiser list, before the host exists.
    static InSimHost::Options options(double pSpeed)
    {
        InSimHost::Options options;
        // Port 0 asks the system for a free port, so a running host or a parallel test cannot
        // collide with this one.
        options.port = 0;
        options.session.speed = pSpeed;
        return options;
    }

    // Has to name the same file the constructor gave to ScreenPage.
    QUrl url() const { return QUrl::fromLocalFile(folder.filePath(QStringLiteral("screen.html"))); }

    void send(const char *pData, quint32 pSize) { client.write(pData, qint64(pSize)); }
    // Each button goes out under the same id, 239, which pageFollowsTheHost() also uses to delete
    // it. The connection comes second here, but after the rectangle in the packet's constructor.
    void showButton(const QByteArray &pText, quint8 pUcid, quint8 pLeft, quint8 pTop, quint8 pWidth, quint8 pHeight)
    {
        const IsBtnPacket button(pText, 1, pLeft, pTop, pWidth, pHeight, pUcid, 239);
        send(button.data(), button.size());
    }

    // Members are built in this order and destroyed in reverse, whatever the initialiser list
    // says. The string must precede the stream that writes to it, and the folder and model must
    // precede the page. On the way out client, host and page go first, and the folder with the
    // page's files goes last.
    QTemporaryDir folder;
    QString shown;
    QTextStream display;
    ScreenModel model;
    // Held by pointer so that endAndSilenceAreSaid() can end the page while the host, the model
    // and the folder live on.
    std::unique_ptr<ScreenPage> page;
    InSimHost host;
    QTcpSocket client;
};

// Waits until pCheck holds for the page's drawing, which it reads in page.
#define QTRY_PAGE(pCheck) \
    QTRY_VERIFY2_WITH_TIMEOUT((page = drawn(), (pCheck)), qPrintable(failure(page)), ShownWithinMs)

// Takes one snapshot of the page. The script returns JSON as a string, which is parsed here. A
// result that is no string, or no JSON object, becomes an empty object, so a page that is not
// ready reads as missing values and QTRY_PAGE tries again.
QJsonObject drawn()
{
    const QJsonValue value = browser->evaluate(QString::fromUtf8(drawnExpression));
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

// Puts the whole snapshot into the failure message, since a timed-out wait says nothing about
// which part of the drawing was wrong.
QString failure(const QJsonObject &pDrawn)
{
    return QStringLiteral("the page drew: ") + QString::fromUtf8(QJsonDocument(pDrawn).toJson());
}

// A missing screen gives an empty array and no error, because Qt's JSON types answer an absent key
// or index with an undefined value. Waits can therefore call this before the page has drawn
// anything.
QJsonArray buttonsOf(const QJsonObject &pDrawn, int pScreen = 0)
{
    return pDrawn.value(QStringLiteral("screens")).toArray().at(pScreen).toObject().value(QStringLiteral("buttons")).toArray();
}

// The one button the first screen shows, when it shows one with these units.
bool showsOnly(const QJsonObject &pDrawn, const QString &pUnits)
{
    // Exactly one button is required, so an old button still standing beside its replacement does
    // not pass. The units compared are the page's own label, such as "60 20 80 10", not the
    // measured rectangle, which compareNear() checks.
    const QJsonArray buttons = buttonsOf(pDrawn);
    return buttons.size() == 1 && buttons.at(0).toObject().value(QStringLiteral("units")).toString() == pUnits;
}

// Anything that is not an array gives an empty list.
QStringList strings(const QJsonValue &pArray)
{
    QStringList result;
    for (const QJsonValue &value : pArray.toArray())
        result << value.toString();
    return result;
}

// Compares value by value with an absolute tolerance: with 0.05, an expected 60 accepts 59.95 to
// 60.05. A failure is recorded against the running test but leaves this function alone, so the
// caller goes on to its next line.
void compareNear(const QJsonValue &pActual, const QList<double> &pExpected, double pTolerance)
{
    const QJsonArray actual = pActual.toArray();
    // Leaves before the loop when the lengths differ, which keeps pExpected.at(i) within range.
    QCOMPARE(actual.size(), pExpected.size());
    for (int i = 0; i < actual.size(); ++i) {
        QVERIFY2(qAbs(actual.at(i).toDouble() - pExpected.at(i)) <= pTolerance,
                 qPrintable(QStringLiteral("value %1 is %2, expected %3")
                                .arg(i)
                                .arg(actual.at(i).toDouble())
                                .arg(pExpected.at(i))));
    }
}

} // namespace

// Qt Test runs the private slots in order, with initTestCase() first and cleanupTestCase() last,
// and calls a test once for each row of its _data slot. Each test builds its own Session, so the
// browser is all they share.
class TestScreenBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void buttonSitsWhereItsUnitsSay_data();
    void buttonSitsWhereItsUnitsSay();
    void textIsShownAsSent_data();
    void textIsShownAsSent();
    void pageFollowsTheHost();
    void sessionIsShown();
    void hiddenButtonsShowPerConnection();
    void endAndSilenceAreSaid();

private:
    std::unique_ptr<HeadlessChromium> mBrowser;
};

void TestScreenBrowser::initTestCase()
{
    mBrowser = std::make_unique<HeadlessChromium>();
    QString error;
    // A failure here makes Qt Test skip the test functions, so none of them meets the null browser
    // pointer.
    QVERIFY2(mBrowser->start(&error), qPrintable(error + QLatin1Char('\n') + mBrowser->log()));
    browser = mBrowser.get();
}

void TestScreenBrowser::cleanupTestCase()
{
    // Cleared first, so the borrowed pointer never refers to a destroyed browser.
    browser = nullptr;
    mBrowser.reset();
}

// Rows are in button units. Three of them end exactly on the area's edge: 0 + 200, 180 + 20 and
// 195 + 5 all make 200, where an error in scale or offset shows most.
void TestScreenBrowser::buttonSitsWhereItsUnitsSay_data()
{
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("the countdown's place in the race") << 60 << 20 << 80 << 10;
    QTest::newRow("a place in the lobby") << 60 << 150 << 80 << 10;
    QTest::newRow("the whole area") << 0 << 0 << 200 << 200;
    QTest::newRow("tall at the right edge") << 180 << 30 << 20 << 140;
    QTest::newRow("small in the bottom corner") << 195 << 195 << 5 << 5;
}

void TestScreenBrowser::buttonSitsWhereItsUnitsSay()
{
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, width);
    QFETCH(int, height);
    Session session;
    // The casts lose nothing, as no value in the rows exceeds 200.
    session.showButton("Race starts in 0:05", InSim::UCID_ALL, quint8(left), quint8(top), quint8(width), quint8(height));
    QString error;
    QVERIFY2(browser->open(session.url(), &error), qPrintable(error));
    // Builds the label in the form the page keeps with each button: left, top, width, height,
    // separated by single spaces.
    const QString units = QStringLiteral("%1 %2 %3 %4").arg(left).arg(top).arg(width).arg(height);
    QJsonObject page;
    QTRY_PAGE(showsOnly(page, units));

    // QTRY_PAGE leaves the snapshot that passed in page, so the checks below all judge the same
    // drawing. The values of "wide" are its aspect ratio, then the area's left, width, top and
    // height as shares of it: (4/3) / (16/9) = 0.75 of the width, leaving 0.125 on either side.
    const QJsonObject screen = page.value(QStringLiteral("screens")).toArray().at(0).toObject();
    // A 16:9 screen, the button area a 4:3 screen at full height in its middle.
    compareNear(screen.value(QStringLiteral("wide")), {16.0 / 9, 0.125, 0.75, 0, 1}, 0.01);
    // The recommended region runs from 0 to 110 across and from 30 to 170 down, in the same units
    // as the buttons.
    compareNear(screen.value(QStringLiteral("recommended")), {0, 30, 110, 140}, 0.05);
    const QJsonObject button = buttonsOf(page).at(0).toObject();
    compareNear(button.value(QStringLiteral("drawn")), {double(left), double(top), double(width), double(height)}, 0.05);
    QCOMPARE(button.value(QStringLiteral("text")).toString(), QStringLiteral("Race starts in 0:05"));
    // Font size divided by button height: on a button 10 units high the font must measure 6 to 10
    // units, so it fills the button without being taller than it.
    const double textHeight = button.value(QStringLiteral("textHeight")).toDouble();
    QVERIFY2(textHeight >= 0.6 && textHeight <= 1.0, qPrintable(QString::number(textHeight)));
}

void TestScreenBrowser::textIsShownAsSent_data()
{
    // Raw bytes as a client sends them, followed by the runs expected on the page, each written as
    // its computed colour, a bar and its text.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("runs");

    // After ^E the byte e8 reads as č. The switch of code page starts no new run, but the change
    // of colour does. When editing, keep a character that is not a hex digit after each \x escape,
    // or the compiler takes it into the number.
    QTest::newRow("code pages and colours")
        << QByteArray("^3Z\xe1vod ^Eza\xe8\xedn\xe1 ^1za 0:05")
        << QStringList{QStringLiteral("rgb(255, 255, 0)|Závod začíná "), QStringLiteral("rgb(255, 0, 0)|za 0:05")};
    // A doubled caret stands for one caret, so the 1 after it is plain text and not a switch to
    // red. ^8 returns to the default grey, and the spaces at the edges of a run must survive.
    QTest::newRow("a caret, then white") << QByteArray("^^1 ^7white^8 grey")
                                         << QStringList{QStringLiteral("rgb(200, 200, 200)|^1 "),
                                                        QStringLiteral("rgb(255, 255, 255)|white"),
                                                        QStringLiteral("rgb(200, 200, 200)| grey")};
    // Must stay a single run of plain text. Parsed as HTML it would add an img element and run its
    // onerror handler, which sets window.owned.
    QTest::newRow("markup") << QByteArray("<img src=x onerror=\"window.owned=1\">")
                            << QStringList{QStringLiteral("rgb(200, 200, 200)|<img src=x onerror=\"window.owned=1\">")};
    // HTML ends a script element at this closing tag even inside a JavaScript string, so text
    // carried in a script needs its own row beside plain markup.
    QTest::newRow("end of script") << QByteArray("</script><script>window.owned=1</script>")
                                   << QStringList{QStringLiteral("rgb(200, 200, 200)|</script><script>window.owned=1</script>")};
}

// Sends the same text as a button and as a chat message, since the page shows the two in different
// places.
void TestScreenBrowser::textIsShownAsSent()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, runs);
    Session session;
    session.showButton(text, InSim::UCID_ALL, 60, 20, 80, 10);
    const IsMtcPacket message(text, InSim::UCID_ALL, 0, 0);
    session.send(message.data(), message.size());
    QString error;
    QVERIFY2(browser->open(session.url(), &error), qPrintable(error));
    QJsonObject page;
    // Waits for both, because the button and the message travel in separate packets and may reach
    // the page in different updates.
    QTRY_PAGE(buttonsOf(page).size() == 1 && page.value(QStringLiteral("chat")).toArray().size() == 1);

    // The text without its colours. section() with start 1 takes everything after the first bar,
    // so a bar inside the text would survive. The first row gives "Závod začíná za 0:05".
    QString shown;
    for (const QString &run : runs)
        shown += run.section(QLatin1Char('|'), 1);
    const QJsonObject button = buttonsOf(page).at(0).toObject();
    QCOMPARE(button.value(QStringLiteral("text")).toString(), shown);
    QCOMPARE(strings(button.value(QStringLiteral("runs"))), runs);
    // The space after the colon is put in by the measuring script, between the line's label and
    // its text. Colours are not compared for chat lines.
    QCOMPARE(strings(page.value(QStringLiteral("chat"))), QStringList{QStringLiteral("message to everyone: ") + shown});
    // The comparison of text shows that the markup is displayed. These two checks show that it
    // also had no effect.
    QCOMPARE(page.value(QStringLiteral("images")).toInt(), 0);
    QVERIFY(!page.value(QStringLiteral("scriptsRan")).toBool());
}

// The page is opened once, before there is a button, and never reopened, so everything it shows
// later has to come from its own reloading of the state.
void TestScreenBrowser::pageFollowsTheHost()
{
    Session session;
    QString error;
    QVERIFY2(browser->open(session.url(), &error), qPrintable(error));
    QJsonObject page;

    // The host starts on the setup screen, where tarvel shows the lobby place.
    session.showButton("Race starts in 0:09", InSim::UCID_ALL, 60, 150, 80, 10);
    QTRY_PAGE(showsOnly(page, QStringLiteral("60 150 80 10")));
    // The values are the strings "true" and "false". An empty string means the page has not taken
    // in a state yet.
    QCOMPARE(page.value(QStringLiteral("racing")).toString(), QStringLiteral("false"));
    QVERIFY2(page.value(QStringLiteral("phase")).toString().contains(QStringLiteral("lobby")), qPrintable(failure(page)));

    // A race starts: tarvel deletes the button and shows it at the race's place.
    session.host.startRace();
    // Names the same connection and id as showButton(), so that it removes that very button.
    const IsBfnPacket remove(IsBfnPacket::BFN_DEL_BTN, InSim::UCID_ALL, 239);
    session.send(remove.data(), remove.size());
    session.showButton("Race starts in 0:08", InSim::UCID_ALL, 60, 20, 80, 10);
    // startRace() acts on the host at once while the packets still wait in the socket, so the page
    // may show the race before the button has moved. Both must hold in one snapshot.
    QTRY_PAGE(page.value(QStringLiteral("racing")).toString() == QLatin1String("true")
              && showsOnly(page, QStringLiteral("60 20 80 10")));
    compareNear(buttonsOf(page).at(0).toObject().value(QStringLiteral("drawn")), {60, 20, 80, 10}, 0.05);
    QCOMPARE(buttonsOf(page).at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("Race starts in 0:08"));

    // Messages and typed lines, then the way back to the lobby.
    const IsMtcPacket everyone("Race starts in 5:00", InSim::UCID_ALL, 0, 0);
    session.send(everyone.data(), everyone.size());
    // No connection is named here: a line typed with a leading slash is listed as a command.
    const IsMstPacket command("/restart");
    session.send(command.data(), command.size());
    const IsMtcPacket reply("^2Done", ScreenModel::HostUcid, 0, 0);
    session.send(reply.data(), reply.size());
    // A direct call, so the host may be back in the lobby before it has read the three packets
    // above. The wait below therefore covers the chat and the race together.
    session.host.endRace();
    // The exact list in the order sent. Buttons and race changes add no line of their own, and the
    // ^2 before "Done" is gone because it is a colour and not text.
    const QStringList chat{QStringLiteral("message to everyone: Race starts in 5:00"), QStringLiteral("command: /restart"),
                           QStringLiteral("message to connection 0: Done")};
    QTRY_PAGE(strings(page.value(QStringLiteral("chat"))) == chat
              && page.value(QStringLiteral("racing")).toString() == QLatin1String("false"));
    QVERIFY2(page.value(QStringLiteral("phase")).toString().contains(QStringLiteral("lobby")), qPrintable(failure(page)));
    // A page that is being kept up to date shows no notice about its host.
    QCOMPARE(page.value(QStringLiteral("notice")).toString(), QString());
}

void TestScreenBrowser::sessionIsShown()
{
    // The load takes 0.2 s, a lap 6 s and an hour of qualifying 6 minutes:
    // time for a browser slow to catch up before anything else changes.
    Session session(10);
    QString error;
    QVERIFY2(browser->open(session.url(), &error), qPrintable(error));
    QJsonObject page;
    QTRY_PAGE(page.value(QStringLiteral("phase")).toString()
              == QLatin1String("Setup screen (lobby): no race runs; next race: 5 laps of BL1"));
    QCOMPARE(page.value(QStringLiteral("kind")).toString(), QStringLiteral("setup"));
    // The placeholder is a line without separate parts, which the measuring script reads whole.
    // Other session lines yield their second part alone.
    QCOMPARE(strings(page.value(QStringLiteral("session"))), QStringList{QStringLiteral("Nothing yet")});

    // The length is set first, because the second command starts qualifying with whatever length
    // is set by then.
    QVERIFY(session.host.consoleLine(QStringLiteral("/qual 60")));
    QVERIFY(session.host.consoleLine(QStringLiteral("/qualify")));
    QTRY_PAGE(page.value(QStringLiteral("kind")).toString() == QLatin1String("qualifying"));
    // The page tells the session's own length, 60 minutes, and not the 6 minutes it takes at ten
    // times the speed.
    QCOMPARE(page.value(QStringLiteral("phase")).toString(), QStringLiteral("Qualifying: 60 minutes of BL1, 1 driver"));
    // The racing flag covers qualifying too. It is the kind that tells the sessions apart.
    QCOMPARE(page.value(QStringLiteral("racing")).toString(), QStringLiteral("true"));
    QVERIFY2(strings(page.value(QStringLiteral("session")))
                 .contains(QStringLiteral("qualifying started: 60 minutes of BL1, 1 driver: IS_RST and IS_STA sent")),
             qPrintable(failure(page)));

    QVERIFY(session.host.consoleLine(QStringLiteral("/end")));
    QTRY_PAGE(page.value(QStringLiteral("kind")).toString() == QLatin1String("setup"));
    QVERIFY2(page.value(QStringLiteral("phase")).toString().contains(QStringLiteral("lobby")), qPrintable(failure(page)));
    // The newest session line stands last in the list.
    QCOMPARE(strings(page.value(QStringLiteral("session"))).last(),
             QStringLiteral("back to the setup screen: TINY_REN and IS_STA sent"));
}

void TestScreenBrowser::hiddenButtonsShowPerConnection()
{
    Session session;
    QString error;
    QVERIFY2(browser->open(session.url(), &error), qPrintable(error));
    QJsonObject page;
    // The host has no guests yet: the model gets one as the host will hand it.
    session.model.setConnection(3, QStringLiteral("Guest <b>3</b>"), false);
    session.showButton("Race starts in 1:00", InSim::UCID_ALL, 60, 20, 80, 10);
    QTRY_PAGE(showsOnly(page, QStringLiteral("60 20 80 10")));
    // Connection 3 exists by now but sees the same as everyone else, so it gets no screen of its
    // own until its buttons are hidden.
    QCOMPARE(page.value(QStringLiteral("screens")).toArray().size(), 1);

    session.model.setButtonsHidden(3, true);
    QTRY_PAGE(page.value(QStringLiteral("screens")).toArray().size() == 2);
    const QJsonArray screens = page.value(QStringLiteral("screens")).toArray();
    // The shared screen comes first, under connection 0, and the one that differs follows it.
    const QJsonObject host = screens.at(0).toObject();
    const QJsonObject guest = screens.at(1).toObject();
    QCOMPARE(host.value(QStringLiteral("ucid")).toInt(), 0);
    QVERIFY(!host.value(QStringLiteral("hidden")).toBool());
    QCOMPARE(buttonsOf(page, 0).size(), 1);
    compareNear(buttonsOf(page, 0).at(0).toObject().value(QStringLiteral("drawn")), {60, 20, 80, 10}, 0.05);
    QCOMPARE(guest.value(QStringLiteral("ucid")).toInt(), 3);
    QVERIFY(guest.value(QStringLiteral("hidden")).toBool());
    // The tags must be readable in the caption. Had the name been parsed as HTML, the text would
    // read "Guest 3".
    QCOMPARE(guest.value(QStringLiteral("caption")).toString(),
             QStringLiteral("Connection 3: Guest <b>3</b>, has hidden the InSim buttons (Shift+I)"));
    // The button was sent to every connection, yet it is missing from this screen while connection
    // 0 still shows it.
    QCOMPARE(buttonsOf(page, 1).size(), 0);
    QCOMPARE(page.value(QStringLiteral("images")).toInt(), 0);
}

// Covers two ways a host can go quiet: one that says goodbye, and one whose last state simply
// grows old.
void TestScreenBrowser::endAndSilenceAreSaid()
{
    QJsonObject page;
    {
        Session session;
        QString error;
        QVERIFY2(browser->open(session.url(), &error), qPrintable(error));
        // Waits for a first state before looking at the notice, since an empty drawing would also
        // give an empty notice.
        QTRY_PAGE(!page.value(QStringLiteral("racing")).toString().isEmpty());
        QCOMPARE(page.value(QStringLiteral("notice")).toString(), QString());
        // The host ends: its page's last state says so.
        session.page.reset();
        // The folder lives until the end of the block, so the final state is still on disk for the
        // browser to load.
        QTRY_PAGE(page.value(QStringLiteral("notice")).toString().startsWith(QStringLiteral("The host has ended")));
    }

    // A host killed without a last word: its page and state as it left them.
    QTemporaryDir folder;
    const QString pagePath = folder.filePath(QStringLiteral("screen.html"));
    // Made by the same functions that build the page and its state, with no ScreenPage running
    // behind them. The HTML is given the state script's name and statePathFor() the place it is
    // written to, so the two must agree. The time is the present, so the state is fresh at first
    // and ages because nothing replaces it.
    const QList<std::pair<QString, QByteArray>> files{
        {pagePath, screenPageHtml(QStringLiteral("screen.state.js"))},
        {ScreenPage::statePathFor(pagePath), screenStateScript(ScreenModel(), 1, QDateTime::currentMSecsSinceEpoch(), true)},
    };
    for (const auto &file : files) {
        QSaveFile save(file.first);
        // QSaveFile puts the file in place on commit(). Both files must be complete before the
        // browser opens the page.
        QVERIFY(save.open(QIODevice::WriteOnly) && save.write(file.second) == file.second.size() && save.commit());
    }
    QString error;
    QVERIFY2(browser->open(QUrl::fromLocalFile(pagePath), &error), qPrintable(error));
    // Just the start of the notice is compared, and the page has to raise it within ShownWithinMs.
    QTRY_PAGE(page.value(QStringLiteral("notice")).toString().startsWith(QStringLiteral("No update from the host for")));
}

int main(int argc, char *argv[])
{
    // The sockets and the QTRY waits need an application object for their event loop. No window is
    // opened here, so the core class is enough.
    QCoreApplication application(argc, argv);
    // Checked before any test runs, so a machine without Chromium reports a skip and not a
    // failure. Test harnesses such as Automake's read exit status 77 that way.
    if (HeadlessChromium::program().isEmpty()) {
        std::printf("skipped: chromium is not installed (Debian package chromium), so the screen page is not tested in a browser\n");
        return 77;
    }
    TestScreenBrowser test;
    // Returns the number of failed tests, so the exit status is zero when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_browser.moc"
