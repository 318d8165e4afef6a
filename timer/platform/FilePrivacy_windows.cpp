#include "FilePrivacy.h"

#include <QDir>

#include <windows.h>
#include <aclapi.h>

namespace {

// What lets an entry of the list read the file's content.
constexpr ACCESS_MASK ReadAccess = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// One of the accounts Windows names the same on every machine.
class WellKnownSid
{
public:
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE pType)
    {
        DWORD size = sizeof mBytes;
        ::CreateWellKnownSid(pType, nullptr, mBytes, &size);
    }
    PSID sid() { return mBytes; }

private:
    BYTE mBytes[SECURITY_MAX_SID_SIZE] = {};
};

// Whether the list lets pReader read, as Windows reads a list: in order, the
// first entry that speaks of reading decides. A denial to Everyone speaks for
// every reader, since each is in it.
bool listLetsRead(PACL pList, PSID pReader, PSID pEveryone)
{
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(pList, &size, sizeof size, AclSizeInformation))
        return false;
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void *entry = nullptr;
        if (!::GetAce(pList, index, &entry))
            continue;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        // Such an entry is only handed down to what the folder makes later.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            if ((allowed->Mask & ReadAccess) && ::EqualSid(&allowed->SidStart, pReader))
                return true;
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto *denied = static_cast<ACCESS_DENIED_ACE *>(entry);
            if ((denied->Mask & ReadAccess)
                && (::EqualSid(&denied->SidStart, pReader) || ::EqualSid(&denied->SidStart, pEveryone)))
                return false;
        }
    }
    return false;
}

} // namespace

FileReaders fileReaders(const QString &pPath)
{
    const std::wstring path = QDir::toNativeSeparators(pPath).toStdWString();
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    FileReaders readers;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                nullptr, &descriptor)
        != ERROR_SUCCESS) {
        return readers;
    }
    readers.known = true;
    WellKnownSid everyone(WinWorldSid);
    WellKnownSid signedIn(WinAuthenticatedUserSid);
    WellKnownSid users(WinBuiltinUsersSid);
    // A file without a list is open to everybody.
    readers.everyUser = !list || listLetsRead(list, everyone.sid(), everyone.sid())
                        || listLetsRead(list, signedIn.sid(), everyone.sid());
    if (list && listLetsRead(list, users.sid(), everyone.sid()))
        readers.groups.append(QStringLiteral("Users"));
    ::LocalFree(descriptor);
    return readers;
}

bool groupExists(const QString &)
{
    return false;
}
