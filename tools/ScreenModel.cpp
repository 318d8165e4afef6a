/*
 * Stores what was sent and works out on request what each connection sees. A button for everyone
 * stays a single entry under 255 until one connection has to lose it; splitEveryone() then
 * replaces it with copies for the others. Sending a button to everyone again removes the separate
 * entries under its click id, so the screens can become one again. Changes are announced through
 * changed(), which carries no details: listeners read the model anew.
 */
#include "ScreenModel.h"

#include <algorithm>

// Without this entry showButton() would drop buttons sent to connection 0 alone, since it takes
// them only for connections it knows.
ScreenModel::ScreenModel()
{
    Connection host;
    host.ucid = HostUcid;
    host.name = QStringLiteral("host");
    host.admin = true;
    mConnections.append(host);
}

// The pointer leads into mConnections and holds only until a connection is added or removed. It is
// null for a number not in the list, 255 included.
ScreenModel::Connection *ScreenModel::connection(quint8 pUcid)
{
    for (Connection &known : mConnections) {
        if (known.ucid == pUcid)
            return &known;
    }
    return nullptr;
}

void ScreenModel::setConnection(quint8 pUcid, const QString &pName, bool pAdmin)
{
    // 255 is the key of shared buttons, so a connection with that number could not be told from
    // everyone.
    if (pUcid == Everyone)
        return;
    Connection *known = connection(pUcid);
    if (!known) {
        Connection added;
        added.ucid = pUcid;
        // Inserting before the first higher number keeps the list sorted, and with it the order of
        // screens(): 2 joining 0 and 3 lands between them. With no higher number it goes to the
        // end. The pointer is taken from insert(), as the list may have moved in memory.
        const auto after = std::find_if(mConnections.begin(), mConnections.end(),
                                        [pUcid](const Connection &pKnown) { return pKnown.ucid > pUcid; });
        known = mConnections.insert(after, added);
    }
    known->name = pName;
    known->admin = pAdmin;
    emit changed();
}

void ScreenModel::removeConnection(quint8 pUcid)
{
    const auto found = std::find_if(mConnections.begin(), mConnections.end(),
                                    [pUcid](const Connection &pKnown) { return pKnown.ucid == pUcid; });
    if (found == mConnections.end())
        return;
    mConnections.erase(found);
    // Erasing ends the iterator, so the loop goes on from the one erase() returns. Only entries
    // under this connection's number go; shared ones stay for the others.
    for (auto button = mButtons.begin(); button != mButtons.end();)
        button = button->first.first == pUcid ? mButtons.erase(button) : std::next(button);
    emit changed();
}

void ScreenModel::setButtonsHidden(quint8 pUcid, bool pHidden)
{
    Connection *known = connection(pUcid);
    // Asking for the state that already holds returns here, without a signal or any change to the
    // buttons.
    if (!known || known->hidden == pHidden)
        return;
    if (pHidden) {
        // clearButtons() also splits the shared buttons, so the others keep theirs as copies. It
        // emits changed() itself, with hidden still false, before the signal at the end of this
        // method.
        clearButtons(pUcid);
    } else {
        // What went to everyone while they were hidden never reached them.
        std::vector<quint8> shared;
        // The click ids are gathered first because splitEveryone() erases the shared entry and
        // adds others, which would end the iterator of a loop over mButtons.
        for (const auto &button : mButtons) {
            if (button.first.first == Everyone)
                shared.push_back(button.first.second);
        }
        for (const quint8 clickId : shared)
            splitEveryone(clickId, pUcid);
    }
    // The connection is looked up again instead of through the earlier pointer: clearButtons() has
    // emitted changed(), and a slot that altered the list would have ended that pointer.
    connection(pUcid)->hidden = pHidden;
    emit changed();
}

void ScreenModel::showButton(const Button &pButton)
{
    if (pButton.clickId > MaxClickId)
        return;
    // A button for everyone also replaces those that single connections have under the same click
    // id; left in place, they would cover it in buttonsSeenBy(). It is stored even while some
    // connection hides its buttons: that one sees nothing now, and setButtonsHidden() leaves it
    // out when it shows buttons again.
    if (pButton.ucid == Everyone) {
        for (auto button = mButtons.begin(); button != mButtons.end();)
            button = button->first.second == pButton.clickId ? mButtons.erase(button) : std::next(button);
    } else {
        const Connection *known = connection(pButton.ucid);
        if (!known || known->hidden)
            return;
    }
    mButtons[Key(pButton.ucid, pButton.clickId)] = pButton;
    emit changed();
}

void ScreenModel::deleteButtons(quint8 pUcid, quint8 pFirst, quint8 pLast)
{
    // The counter is an int, as a quint8 would wrap from 255 to 0, and the upper end is capped:
    // 235 to 255 stops at 239. With pFirst above pLast nothing is deleted, though changed() still
    // goes out.
    for (int clickId = pFirst; clickId <= qMin(int(pLast), MaxClickId); ++clickId) {
        if (pUcid == Everyone) {
            for (auto button = mButtons.begin(); button != mButtons.end();)
                button = button->first.second == clickId ? mButtons.erase(button) : std::next(button);
        } else {
            // The split has to come too, since erasing the connection's own entry alone would
            // uncover everyone's button beneath it. With connections 0, 1 and 2 and a shared
            // button 7, deleting 7 for connection 1 leaves copies for 0 and 2.
            splitEveryone(quint8(clickId), pUcid);
            mButtons.erase(Key(pUcid, quint8(clickId)));
        }
    }
    emit changed();
}

void ScreenModel::clearButtons(quint8 pUcid)
{
    if (pUcid == Everyone) {
        mButtons.clear();
    } else {
        // A copy of the keys is walked because the loop below changes the map. It misses nothing:
        // the entries splitEveryone() adds meanwhile belong to other connections, not to pUcid.
        std::vector<Key> keys;
        for (const auto &button : mButtons)
            keys.push_back(button.first);
        for (const Key &key : keys) {
            if (key.first == Everyone)
                splitEveryone(key.second, pUcid);
            else if (key.first == pUcid)
                mButtons.erase(key);
        }
    }
    emit changed();
}

// Does nothing when everyone has no button under this id. It emits no signal, so its callers do
// that once their own change is complete.
void ScreenModel::splitEveryone(quint8 pClickId, quint8 pExcept)
{
    const auto shared = mButtons.find(Key(Everyone, pClickId));
    if (shared == mButtons.end())
        return;
    // Copied before the erase, which destroys the entry. Hidden connections get no copy, as what
    // is sent to them does not arrive; emplace() leaves an entry that already exists untouched.
    const Button button = shared->second;
    mButtons.erase(shared);
    for (const Connection &known : qAsConst(mConnections)) {
        if (known.ucid == pExcept || known.hidden)
            continue;
        Button copy = button;
        copy.ucid = known.ucid;
        // A button of the connection's own replaced everyone's there.
        mButtons.emplace(Key(known.ucid, pClickId), copy);
    }
}

void ScreenModel::setSession(SessionKind pKind, const QString &pText)
{
    // Saying the same again emits nothing, so listeners are not woken for an unchanged session.
    if (mSessionKind == pKind && mSessionText == pText)
        return;
    mSessionKind = pKind;
    mSessionText = pText;
    emit changed();
}

void ScreenModel::setRacing(bool pRacing)
{
    // Qualifying counts as racing here, so setRacing(true) during qualifying keeps that kind and
    // its text. Only a real switch between running and the setup screen sets the kind anew and
    // empties the text.
    if (isRacing() == pRacing)
        return;
    setSession(pRacing ? SessionKind::Race : SessionKind::SetupScreen, QString());
}

void ScreenModel::addSessionLine(const SessionLine &pLine)
{
    mSessionLines.push_back(pLine);
    // The oldest lines leave from the front: with 8 kept, a ninth pushes out the first.
    while (mSessionLines.size() > size_t(SessionLines))
        mSessionLines.pop_front();
    emit changed();
}

void ScreenModel::addChatLine(const ChatLine &pLine)
{
    mChat.push_back(pLine);
    while (mChat.size() > size_t(ChatLines))
        mChat.pop_front();
    emit changed();
}

bool ScreenModel::screensDiffer() const
{
    // The button keys alone cannot show this case: a connection that hides its buttons sees none
    // even when every stored button is shared.
    if (std::any_of(mConnections.begin(), mConnections.end(), [](const Connection &pKnown) { return pKnown.hidden; }))
        return true;
    return std::any_of(mButtons.begin(), mButtons.end(),
                       [](const std::pair<const Key, Button> &pButton) { return pButton.first.first != Everyone; });
}

QVector<ScreenModel::Button> ScreenModel::buttonsSeenBy(const Connection &pConnection) const
{
    QVector<Button> seen;
    if (pConnection.hidden)
        return seen;
    for (const auto &button : mButtons) {
        const quint8 ucid = button.first.first;
        // The connection's own button under a click id hides everyone's.
        if (ucid == pConnection.ucid
            || (ucid == Everyone && !mButtons.count(Key(pConnection.ucid, button.first.second)))) {
            seen.append(button.second);
        }
    }
    // The map orders by connection first, so a connection's own buttons come before everyone's:
    // its own 9 and a shared 4 arrive as 9, 4 and are sorted to 4, 9. No click id occurs twice,
    // because an own button shuts out the shared one.
    std::sort(seen.begin(), seen.end(), [](const Button &pA, const Button &pB) { return pA.clickId < pB.clickId; });
    return seen;
}

QVector<ScreenModel::Screen> ScreenModel::screens() const
{
    QVector<Screen> result;
    if (!screensDiffer()) {
        Screen shared;
        shared.everyone = true;
        shared.connection.ucid = Everyone;
        shared.connection.name = QStringLiteral("every connection");
        // In this branch all keys have 255 as their connection, so the map already yields the
        // buttons in click id order and no sort is needed.
        for (const auto &button : mButtons)
            shared.buttons.append(button.second);
        result.append(shared);
        return result;
    }
    for (const Connection &known : mConnections) {
        Screen own;
        own.connection = known;
        own.buttons = buttonsSeenBy(known);
        result.append(own);
    }
    return result;
}
