#ifndef SCREENMODEL_H
#define SCREENMODEL_H

#include "insim/InSim.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <deque>
#include <map>
#include <utility>

// What the players of the substitute host see: their connections, the InSim
// buttons on each one's screen, the session (setup screen, race or qualifying)
// and its last changes, and the last chat lines.
// The host feeds it (ScreenFeed turns packets into its calls) and ScreenPage
// draws it. Buttons are kept by (connection, click id) as the programs sent
// them, 255 standing for every connection; the screens are worked out from
// them. Owned by whoever builds the host.
class ScreenModel : public QObject
{
    Q_OBJECT

public:
    static constexpr quint8 Everyone = InSim::UCID_ALL;
    // The host's own screen, which LFS numbers 0.
    static constexpr quint8 HostUcid = 0;
    static constexpr int ChatLines = 8;
    static constexpr int SessionLines = 8;
    // LFS takes click ids 0 to 239 and ignores buttons beyond.
    static constexpr int MaxClickId = 239;

    struct Connection
    {
        quint8 ucid = HostUcid;
        QString name;
        bool admin = false;
        // The player hid the InSim buttons (Shift+I) and has not asked for them again.
        bool hidden = false;
    };

    struct Button
    {
        quint8 ucid = Everyone;
        quint8 clickId = 0;
        quint8 left = 0;
        quint8 top = 0;
        quint8 width = 0;
        quint8 height = 0;
        quint8 style = 0;
        // Decoded from LFS's code pages, colour codes kept.
        QString text;
    };

    enum class ChatKind {
        // IS_MTC: a message from a program to everyone or to one connection.
        Message,
        // IS_MST: a line typed at the host's prompt, chat or a /command.
        Chat,
        Command,
    };

    struct ChatLine
    {
        qint64 timeMs = 0;
        ChatKind kind = ChatKind::Chat;
        // For messages: to whom, Everyone or a connection.
        quint8 ucid = Everyone;
        QString text;
    };

    enum class SessionKind {
        SetupScreen,
        Race,
        Qualifying,
    };

    // A change of the session, as the host said it.
    struct SessionLine
    {
        qint64 timeMs = 0;
        QString text;
    };

    // One screen of the picture: every connection's at once, or one connection's.
    struct Screen
    {
        Connection connection;
        bool everyone = false;
        QVector<Button> buttons;
    };

    // Starts with the host's own screen as the only connection.
    ScreenModel();

    // Adds a connection or renames it; its buttons and hidden state stay.
    void setConnection(quint8 pUcid, const QString &pName, bool pAdmin);
    // The connection leaves, and its buttons with it.
    void removeConnection(quint8 pUcid);
    // Shift+I (BFN_USER_CLEAR): LFS deletes the connection's buttons and shows
    // none until the player asks again (BFN_REQUEST), when pHidden turns false.
    void setButtonsHidden(quint8 pUcid, bool pHidden);

    // IS_BTN: shows or replaces a button; one for a connection that is not
    // there, or hides its buttons, goes nowhere, as in LFS.
    void showButton(const Button &pButton);
    // IS_BFN BFN_DEL_BTN: the buttons from pFirst to pLast of one connection or of everyone.
    void deleteButtons(quint8 pUcid, quint8 pFirst, quint8 pLast);
    // IS_BFN BFN_CLEAR: every button of one connection or of everyone.
    void clearButtons(quint8 pUcid);

    // The session and how people read it ("Race: 5 laps of BL1, 3 drivers, 1
    // finished"); an empty text leaves the page its own words for the kind.
    void setSession(SessionKind pKind, const QString &pText);
    // A race or qualifying runs, or the setup screen shows, without more said.
    void setRacing(bool pRacing);
    void addSessionLine(const SessionLine &pLine);
    void addChatLine(const ChatLine &pLine);

    bool isRacing() const { return mSessionKind != SessionKind::SetupScreen; }
    SessionKind sessionKind() const { return mSessionKind; }
    const QString &sessionText() const { return mSessionText; }
    const std::deque<SessionLine> &sessionLines() const { return mSessionLines; }
    const QVector<Connection> &connections() const { return mConnections; }
    const std::deque<ChatLine> &chat() const { return mChat; }
    // True once a button went to one connection alone or a player hid them:
    // then every connection gets a screen of its own.
    bool screensDiffer() const;
    // One screen for everyone while all see the same, or one per connection.
    QVector<Screen> screens() const;

signals:
    void changed();

private:
    using Key = std::pair<quint8, quint8>;

    Connection *connection(quint8 pUcid);
    // Turns everyone's button pClickId into copies for every connection but
    // pExcept, before that one's button goes alone.
    void splitEveryone(quint8 pClickId, quint8 pExcept);
    QVector<Button> buttonsSeenBy(const Connection &pConnection) const;

    QVector<Connection> mConnections;
    std::map<Key, Button> mButtons;
    std::deque<ChatLine> mChat;
    SessionKind mSessionKind = SessionKind::SetupScreen;
    QString mSessionText;
    std::deque<SessionLine> mSessionLines;
};

#endif
