#pragma once

#include "RecFileInfo.h"

#include <cstdint>
#include <list>
#include <memory>

// The records of a folder walk in ascending (minuteStart, firstSecond) order.
using RecFileList = std::list<std::unique_ptr<RecFileInfo>>;

// A zeroed record with minuteStart and firstSecond set and no channel file.
std::unique_ptr<RecFileInfo> NewRecFileInfo(int64_t minuteStart, int second);

// The record of the recording that starts at minuteStart + second: an existing record matches when
// its minuteStart is equal and any channel's name second is second (isNew false). Otherwise a new
// record is inserted where the order stays ascending, searching from the latest record backwards
// (isNew true).
RecFileInfo* InsertRecFile(int second, int64_t minuteStart, RecFileList& list, bool& isNew);
