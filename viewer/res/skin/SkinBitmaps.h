// The viewer's skin pictures, served by resource number: button faces, slider strips and the main
// window's backgrounds. They are painted by our own code at first use (SkinBitmaps.cpp), at exactly the
// sizes the windows lay them out with, in one style: graphite panels, light text, an amber accent for
// the pushed and lit states. UI thread only (the pictures are cached on first use).
#pragma once

#include <QImage>
#include <QSize>

#include <vector>

// The picture of a bitmap resource number; a null image for a number the viewer does not have.
QImage SkinBitmap(int id);
// Its size without painting it; an empty size for an unknown number.
QSize SkinBitmapSize(int id);
// Every resource number the skin holds, ascending.
std::vector<int> SkinBitmapIds();
// All pictures side by side with their numbers, for a person to look over the set.
QImage SkinContactSheet();
