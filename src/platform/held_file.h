// Files that no other process can change between their writing and their reading by a program
// we start. The bridge's scripts lie in a folder that every process of the user can write, and
// a Photoshop that runs elevated runs them with its full rights: a process that swapped a
// script after its writing would have its own code run elevated.
//
// So a file is written and then held, and the hold is sound only as a whole:
// - Whatever is at the name is removed first (a file, or a link planted there: removing a hard
//   or symbolic link removes the link, never its target) and the file is created anew with
//   CREATE_NEW, never opened as an existing file, so that nothing is written through a link.
//   Something that takes the name between the removal and the creation makes the creation
//   fail; a name that cannot be cleared is a refusal, not a reason to write elsewhere.
// - While it is written, the handle shares reading only: nobody can open it to write, rename
//   or delete it.
// - The hold itself must have no write access. A reader that shares reading only (PowerShell
//   opens its script with FileShare.Read, the default of .NET's FileStream) is refused while
//   any handle with write or delete access is open, so the writing handle is closed and a
//   second one, GENERIC_READ and sharing reading only, is opened. Both cannot be open at once:
//   the second's sharing would have to allow the first's writing.
// - Between the two another process could reach the file. What it could do there is found
//   out, not prevented: the held handle must be the very file written (volume serial number
//   and file index, as GetFileInformationByHandle tells them) and hold exactly the bytes
//   written; a process that opened it meanwhile to write, rename or delete, and keeps that
//   handle, makes the hold itself fail with a sharing violation. So, since Vista, does one
//   that mapped it for writing and closed its handle: an open that denies write sharing is
//   refused while a writable section of the file exists, with no handle open (the share check
//   of Windows' FastFAT, published with the driver samples, asks
//   MmDoesFileHaveUserWritableReferences for exactly this), so no mapping outlives the check.
// - The hold lasts until the reader is done; then the handle is closed and the file removed by
//   its name. A folder that holds an open file cannot be renamed either, so the path stays the
//   file's while it is held.
#pragma once

#include <cstdint>
#include <string>

#include "handles.h"

// Why a file could not be written and held: the step that failed and the system's code for it
// (0 for a check that found the file changed).
struct HoldFailure {
    const char* step = "";
    unsigned long error = 0;
};

// A file open for reading with read sharing only: others may read it, none may change it.
class HeldFile {
  public:
    HeldFile() = default;
    HeldFile(UniqueFileHandle handle, std::wstring path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    // Lets go of the file and removes it; a file that will not go is passed over. A held file
    // that is only destroyed is let go of and left where it is.
    void ReleaseAndRemove();

  private:
    UniqueFileHandle handle_;
    std::wstring path_;
};

// What identifies a file on its volume for as long as it exists.
struct FileIdentity {
    std::uint32_t volumeSerial = 0;
    std::uint64_t fileIndex = 0;
};

// Clears the name, creates the file anew, writes the bytes and holds the file. False, with the
// failure and nothing at the name that this call made, when any step fails. The path is
// narrow text in the file-API code page, which can throw std::system_error.
bool WriteHeldFile(const std::string& path, const std::string& bytes, HeldFile& held,
                   HoldFailure& failure);

// The hold on its own: opens the file at the path and holds it when it is the file with that
// identity and holds exactly the bytes. WriteHeldFile ends with it.
bool HoldFileIfUnchanged(const std::wstring& path, const FileIdentity& written,
                         const std::string& bytes, HeldFile& held, HoldFailure& failure);
