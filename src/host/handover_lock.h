// One hand-over at a time may work in a bridge folder, whichever process of the user it runs
// in: the folder's file names are fixed, and two hand-overs that overlap would delete each
// other's scripts and images. The lock that sees to it is a named mutex that every process of
// the user can wait for and release, elevated or not, and that two processes find under the
// same name however each spells the folder. Making it, and what to do when it cannot be made
// as it should, is this module's concern; the hand-over's thread only takes it and gives it
// back.
#pragma once

#include <string>
#include <utility>

#include "../platform/handles.h"

// The lock of a bridge folder, held by the thread that took it until this is destroyed on
// that same thread (only a mutex's owner may release it). Empty where the hand-over runs
// without the lock.
class HeldHandOverLock {
  public:
    HeldHandOverLock() = default;
    explicit HeldHandOverLock(UniqueHandle lock) : lock_(std::move(lock)) {}
    ~HeldHandOverLock();
    HeldHandOverLock(HeldHandOverLock&&) = default;
    HeldHandOverLock& operator=(HeldHandOverLock&&) = delete;
    HeldHandOverLock(const HeldHandOverLock&) = delete;
    HeldHandOverLock& operator=(const HeldHandOverLock&) = delete;

  private:
    UniqueHandle lock_;
};

// Waits, for as long as it takes, until no other hand-over works in `bridgeFolder` (the
// bridge folder as the locations name it), and returns the lock held. Where the lock cannot
// be had, the cause is traced and the hand-over runs without it; an empty `bridgeFolder` (it
// could not be named) runs without it too, and the hand-over meets and traces that itself.
HeldHandOverLock TakeHandOverLock(const std::string& bridgeFolder) noexcept;
