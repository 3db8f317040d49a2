#pragma once

// Chooses how the map page's web view draws, so that a new video picture never re-composites the
// whole main window in software. Call once in main, before the application object is made.
void ChooseWebViewRenderer();
