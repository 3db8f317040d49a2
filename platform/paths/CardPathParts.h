#pragma once

#include <string>

// The parts of a card's recording path. A card is named by its mount point, so the "drive" of a card
// root is that mount point without its trailing separators.
namespace paths {

// The card part of a root: "/media/card/" gives "/media/card"; "/" gives "" (the file-system root).
std::string GetDrivePart(const std::string& root);
// Appends a '/' when path does not end with one, then the card data folder "vorlanth".
void AppendCardFolder(std::string& path);
// Appends a '/' when path does not end with one.
void AppendSeparator(std::string& path);

} // namespace paths
