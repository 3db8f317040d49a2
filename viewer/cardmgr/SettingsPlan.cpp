#include "SettingsPlan.h"

#include <algorithm>

namespace {

using Refusal = SettingsPlan::Refusal;
using Source = SettingsPlan::Source;
using State = CardSettings::State;

// Whether the card may be the copy's card whatever became of the format that kept it: the copy goes
// back onto it, or the card carries the serial it had when the copy was made while no format wrote a
// serial for the copy onto a card (a killed job may have been about to). A copy whose bytes equal
// such a card's own settings file, which goes back onto it, holds nothing else and is superseded by
// it. The old serial alone never sends a copy back: a clone, or a recorder's fixed serial, shares it.
bool TiedTo(const KeptCopy& copy, const CardIdentity& card) {
    return copy.BelongsTo(card) ||
           (copy.hasRecord && copy.newSerials.empty() &&
            (copy.stage == KeptCopy::Stage::Kept || copy.stage == KeptCopy::Stage::Writing) &&
            card.sizeBytes == copy.sizeBytes && card.serial && copy.oldSerial == card.serial);
}

// Whether a card's file can be what an unfinished write-back of copy left: no longer than the copy,
// and each byte the copy's own or a zero (bytes that never reached the card).
bool LeftByWriteBack(const std::vector<unsigned char>& onCard, const std::vector<unsigned char>& copy) {
    if (onCard.size() > copy.size())
        return false;
    for (size_t i = 0; i < onCard.size(); ++i) {
        if (onCard[i] != copy[i] && onCard[i] != 0)
            return false;
    }
    return true;
}

bool Unreadable(const CardSettings& own) {
    return own.state == State::Failed || own.state == State::Stopped;
}

SettingsPlan Refuse(Refusal refusal, std::string reason) {
    SettingsPlan plan;
    plan.refusal = refusal;
    plan.reason = std::move(reason);
    return plan;
}

// A record for the card as it was found, for a copy of its file this job makes.
KeptCopy NewCopy(const SettingsPlan::Snapshot& snapshot) {
    KeptCopy copy;
    copy.device = snapshot.device;
    copy.sizeBytes = snapshot.card.sizeBytes;
    copy.oldSerial = snapshot.card.serial;
    copy.stage = KeptCopy::Stage::Kept;
    return copy;
}

// Takes over a copy an earlier format kept, its record as it was kept for the undo.
void Adopt(SettingsPlan& plan, const KeptCopy& copy, const SettingsPlan::Snapshot& snapshot) {
    plan.adopted = copy;
    plan.copy = copy;
    plan.copy.device = snapshot.device;
    // The serial a killed job set out to write is on the card: it was written.
    if (plan.copy.writingSerial && plan.copy.writingSerial == snapshot.card.serial)
        plan.copy.newSerials.push_back(*plan.copy.writingSerial);
    plan.copy.writingSerial.reset();
}

// The copy that names the card goes back over what the card holds.
SettingsPlan TakeBack(const SettingsPlan::Snapshot& snapshot, const SettingsPlan::ListedCopy& listed) {
    SettingsPlan plan;
    plan.settings = listed.bytes;
    Adopt(plan, listed.copy, snapshot);
    plan.source = Source::Copy;
    const std::vector<unsigned char>& own = snapshot.own.bytes;
    if (Unreadable(snapshot.own)) {
        plan.source = Source::UnfinishedCopy;
        return plan;
    }
    if (own.empty())
        return plan;
    if (LeftByWriteBack(own, listed.bytes)) {
        plan.source =
            own.size() < listed.bytes.size() && std::equal(own.begin(), own.end(), listed.bytes.begin())
                ? Source::CutShortCopy
                : Source::UnfinishedCopy;
        return plan;
    }
    // Kept once is enough: a job that ended before the format may have kept it already. One another
    // running job holds may go with that job, so this one keeps its own.
    for (const SettingsPlan::ListedCopy& other : snapshot.copies) {
        if (!other.copy.held && other.read && other.bytes == own && TiedTo(other.copy, snapshot.card)) {
            plan.cardFile = other.copy;
            return plan;
        }
    }
    plan.cardFile = NewCopy(snapshot);
    return plan;
}

// The card's own file goes back. A copy of it kept before (the same bytes) is taken over as this job's
// copy, and any other such copy goes, whatever became of the format that kept it; a copy that differs
// stays for its own card.
SettingsPlan KeepOwn(const SettingsPlan::Snapshot& snapshot) {
    SettingsPlan plan;
    plan.source = Source::Own;
    plan.settings = snapshot.own.bytes;
    for (const SettingsPlan::ListedCopy& listed : snapshot.copies) {
        if (!listed.read || listed.bytes != snapshot.own.bytes || !TiedTo(listed.copy, snapshot.card))
            continue;
        if (listed.copy.held)
            return Refuse(Refusal::CopyHeld, "Another format holds a copy of this card's settings file (" +
                                                 listed.copy.copyPath + "): wait until it has ended");
        if (!plan.adopted)
            Adopt(plan, listed.copy, snapshot);
        else
            plan.removed.push_back(listed.copy);
    }
    if (!plan.adopted)
        plan.copy = NewCopy(snapshot);
    return plan;
}

} // namespace

SettingsPlan SettingsPlan::Choose(const Snapshot& snapshot) {
    for (const ListedCopy& listed : snapshot.copies) {
        if (!listed.copy.BelongsTo(snapshot.card))
            continue;
        if (listed.copy.held)
            return Refuse(Refusal::CopyHeld, "Another format holds the settings file kept for this card (" +
                                                 listed.copy.copyPath + "): wait until it has ended");
        if (!listed.read)
            return Refuse(Refusal::CopyUnreadable,
                          "The kept copy of the card's settings file cannot be read: " + listed.error);
        if (snapshot.own.state == State::Read && listed.bytes == snapshot.own.bytes)
            break; // the write-back went through: the card's own file is the copy
        return TakeBack(snapshot, listed);
    }
    if (Unreadable(snapshot.own))
        return Refuse(Refusal::OwnUnreadable, "The settings file could not be read from " + snapshot.device +
                                                  ": " + snapshot.own.problem);
    if (snapshot.own.state == State::Read && !snapshot.own.bytes.empty())
        return KeepOwn(snapshot);
    return SettingsPlan{};
}
