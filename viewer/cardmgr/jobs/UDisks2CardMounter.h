#pragma once

#include "viewer/cardmgr/CardMounter.h"

#include <memory>

// The desktop's disk service (UDisks2 on the system bus): unmounts and mounts a card the way the file
// manager does, which a desktop user may do without root (the service asks its authority).
// Each call makes its own blocking bus call; safe on the job's worker thread.
class UDisks2CardMounter : public CardMounter {
public:
    // True when the system bus is reachable and the service runs or can be started by the bus.
    static bool IsAvailable();

    Result Unmount(const std::string& device, const std::string& mountPoint) override;
    bool CanMount() const override { return true; }
    Result Mount(const std::string& device, std::string& mountPoint) override;
};

// The backend a format or check uses on this machine: UDisks2 when it is there, otherwise the unmount
// system call.
std::unique_ptr<CardMounter> MakeCardMounter();
