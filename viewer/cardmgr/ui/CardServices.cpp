/*
 * Builds the program's CardServices by wrapping the machine's own drive listing, stopped-format
 * listing and mounter factory in lambdas, leaving the folders and volume id unset.
 */
#include "CardServices.h"

#include "viewer/cardmgr/jobs/UDisks2CardMounter.h"

CardServices CardServices::System() {
    CardServices services;
    services.listDrives = [](CardDriveKind kind) { return ListCardDrives(kind); };
    services.listStoppedFormats = [] { return ListStoppedFormats(); };
    services.makeMounter = [] { return MakeCardMounter(); };
    return services;
}
