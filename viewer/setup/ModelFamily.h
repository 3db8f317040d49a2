#pragma once

#include <string_view>

// The recorder models' families, told apart by the settings file's SYSTEM/MODEL value. The compact
// family keeps its channel settings on the recorder page and has no audio/video page; every other
// model, and a card without a model or no card at all, belongs to the full family.
enum class ModelFamily { Full, Compact };

// Compact when the model, lower-cased, contains "q27".
ModelFamily ModelFamilyOf(std::string_view model);

// The full-family models whose channels 1 and 2 may record 1920x1080: the model, upper-cased,
// contains "PELVARN-PX".
bool IsFullHdModel(std::string_view model);
