#include "handover_lock.h"

#include <windows.h>

#include <cstdint>

#include "../platform/code_page.h"
#include "../platform/long_path.h"
#include "../trace/trace.h"

namespace {

// Building the line may run out of memory, and nothing may leave the hand-over's thread.
void TraceLockFailure(const char* what, const char* call, DWORD error) noexcept {
    try {
        WriteTrace(std::string("PluginMain ") + what + ": " + call +
                   " error=" + std::to_string(error));
    } catch (...) {
    }
}

// An object name may hold no backslash and at most MAX_PATH characters, and two processes may
// spell the same folder differently (case, a short name), so the name carries a hash of the
// folder's long, upper-cased path. Local\: Photoshop windows of one user share a session.
std::wstring HandOverLockName(const std::string& bridgeFolder) {
    // The folder was just made; where its long form cannot be had, its own spelling serves.
    std::wstring folder = LongPathOf(WidenFileApiText(bridgeFolder));
    std::wstring upper(folder.size(), L'\0');
    const int upperLength = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(),
                                          static_cast<int>(folder.size()), &upper[0],
                                          static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (upperLength > 0) {
        upper.resize(static_cast<size_t>(upperLength));
        folder = upper;
    }
    // FNV-1a over the UTF-16 code units.
    std::uint64_t hash = 14695981039346656037ULL;
    for (wchar_t unit : folder) {
        hash = (hash ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
    }
    wchar_t digits[17];
    for (int i = 15; i >= 0; --i) {
        digits[i] = L"0123456789ABCDEF"[hash & 0xF];
        hash >>= 4;
    }
    digits[16] = L'\0';
    return std::wstring(L"Local\\KX_Tolvane.handover.") + digits;
}

// The lock's own security. Without it the lock would get its creator's default: an elevated
// Photoshop's grants Administrators and SYSTEM alone, so a normal Photoshop of the same user
// beside it could not open the lock, and the two would work in the folder at once. So the
// DACL grants this user, whose SID an elevated and a normal token of the user share, waiting
// and releasing, and nothing more: that is what lets a normal process in.
// The label is medium. It neither lets anyone in nor keeps anyone out of what the lock is
// for: a label's no-write-up rule takes from a process of lower integrity the rights that
// count as writing to the object, and for a mutex GENERIC_WRITE means STANDARD_RIGHTS_WRITE
// alone; SYNCHRONIZE (waiting) and MUTEX_MODIFY_STATE are not write rights. An object receives
// its creator's integrity level, so an elevated Photoshop's lock would otherwise be labelled
// high; medium is the level Windows takes an unlabelled object to have, so the lock is the
// same whichever Photoshop made it.
struct LockSecurity {
    SECURITY_DESCRIPTOR descriptor;
    alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE dacl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE medium[SECURITY_MAX_SID_SIZE];
    alignas(
        DWORD) BYTE sacl[sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + SECURITY_MAX_SID_SIZE];
};

// The name of the call that failed, with its error, or nullptr once `security` is complete.
const char* BuildLockSecurity(LockSecurity& security, DWORD& error) noexcept {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = GetLastError();
        return "OpenProcessToken";
    }
    const UniqueHandle ownedToken(token);
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, security.user, sizeof security.user, &length)) {
        error = GetLastError();
        return "GetTokenInformation";
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(security.user)->User.Sid;
    const PACL dacl = reinterpret_cast<PACL>(security.dacl);
    const PACL sacl = reinterpret_cast<PACL>(security.sacl);
    DWORD mediumLength = sizeof security.medium;
    if (!InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        error = GetLastError();
        return "InitializeSecurityDescriptor";
    }
    if (!InitializeAcl(dacl, sizeof security.dacl, ACL_REVISION) ||
        !InitializeAcl(sacl, sizeof security.sacl, ACL_REVISION)) {
        error = GetLastError();
        return "InitializeAcl";
    }
    if (!AddAccessAllowedAce(dacl, ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE, user)) {
        error = GetLastError();
        return "AddAccessAllowedAce";
    }
    if (!CreateWellKnownSid(WinMediumLabelSid, nullptr, security.medium, &mediumLength)) {
        error = GetLastError();
        return "CreateWellKnownSid";
    }
    if (!AddMandatoryAce(sacl, ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
                         security.medium)) {
        error = GetLastError();
        return "AddMandatoryAce";
    }
    if (!SetSecurityDescriptorDacl(&security.descriptor, TRUE, dacl, FALSE) ||
        !SetSecurityDescriptorSacl(&security.descriptor, TRUE, sacl, FALSE)) {
        error = GetLastError();
        return "SetSecurityDescriptor";
    }
    return nullptr;
}

// The lock, made with its own security or, where another process made it first, opened.
UniqueHandle OpenHandOverLock(const std::wstring& name) noexcept {
    LockSecurity security;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &security.descriptor, FALSE};
    DWORD securityError = 0;
    if (const char* failed = BuildLockSecurity(security, securityError)) {
        // The default security still serves every Photoshop of the user that runs as this
        // one does.
        TraceLockFailure("hand-over lock with the default security", failed, securityError);
        attributes.lpSecurityDescriptor = nullptr;
    }
    // A second try where the first met a moment that passes, or refused what it was given.
    for (int tries = 1;; ++tries) {
        const bool last = tries == 2;
        UniqueHandle lock(CreateMutexW(&attributes, FALSE, name.c_str()));
        if (lock) {
            return lock;
        }
        const DWORD createError = GetLastError();
        if (createError == ERROR_ACCESS_DENIED) {
            // CreateMutexW asks for every right, which a lock of another's making need not
            // grant; waiting and releasing are all this needs.
            lock.reset(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
            if (lock) {
                return lock;
            }
            const DWORD openError = GetLastError();
            // Its last holder closed it between the two calls, and with that handle the lock
            // was gone: it can be made anew.
            if (openError == ERROR_FILE_NOT_FOUND && !last) {
                continue;
            }
            TraceLockFailure("hand-over without its lock", "OpenMutexW", openError);
            return lock;
        }
        // What was refused may be the lock's own security, so the second try has the default
        // one, which still serves every Photoshop that runs as this one does. A name that
        // another kind of object holds (ERROR_INVALID_HANDLE) is refused whatever the
        // security.
        if (attributes.lpSecurityDescriptor != nullptr && createError != ERROR_INVALID_HANDLE &&
            !last) {
            TraceLockFailure("hand-over lock with the default security", "CreateMutexW",
                             createError);
            attributes.lpSecurityDescriptor = nullptr;
            continue;
        }
        TraceLockFailure("hand-over without its lock", "CreateMutexW", createError);
        return lock;
    }
}

}  // namespace

HeldHandOverLock::~HeldHandOverLock() {
    // A lock that cannot be released is abandoned when this thread ends, just after, and a
    // hand-over that waits for it then takes it like a release and traces that.
    if (lock_ && !ReleaseMutex(lock_.get())) {
        TraceLockFailure("hand-over lock not given back", "ReleaseMutex", GetLastError());
    }
}

HeldHandOverLock TakeHandOverLock(const std::string& bridgeFolder) noexcept {
    if (bridgeFolder.empty()) {
        return HeldHandOverLock();
    }
    UniqueHandle lock;
    try {
        lock = OpenHandOverLock(HandOverLockName(bridgeFolder));
    } catch (...) {
        // The file-API code page cannot spell the folder, or memory ran out: the hand-over
        // meets that too, and traces it.
        return HeldHandOverLock();
    }
    if (!lock) {
        return HeldHandOverLock();
    }
    // A hand-over under way ends within the export's bound and the launch's. One whose thread
    // or process died leaves the lock abandoned, which hands it on like a release.
    const DWORD waited = WaitForSingleObject(lock.get(), INFINITE);
    if (waited == WAIT_ABANDONED) {
        try {
            WriteTrace("PluginMain hand-over after one that ended without releasing the lock");
        } catch (...) {
        }
    } else if (waited != WAIT_OBJECT_0) {
        TraceLockFailure("hand-over without its lock", "WaitForSingleObject", GetLastError());
        return HeldHandOverLock();
    }
    return HeldHandOverLock(std::move(lock));
}
