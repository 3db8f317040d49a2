// The parser of an hour's log.txt (DataCtrl::LoadHourLog) and its coordinate conversion.
#pragma once

#include "DataCtrl.h"

#include <string>
#include <string_view>
#include <vector>

// ddmm.mmmm (degrees x 100 + minutes, negative for south or west) to micro-degrees:
// a = value / 100 truncated toward zero; (a + (value / 100 - a) x 100 / 60) x 1,000,000.
double NmeaToMicroDegrees(double value);

// Parses the text of an hour's log.txt as DataCtrl::LoadHourLog does with the file. A record whose
// parse raised nsutilex::scan_error or nserror::value_error is dropped; with rejections given, the
// error's text of each such record is appended to it. After 4,096 raised errors in one text the
// remaining broken records are dropped without raising (and without a text).
void ParseHourLog(DataCtrl& data, std::string_view text, HourData& hour, int hourIndex,
                  ostd::tree::splay_tree<NaEvent>& events, std::vector<std::string>* rejections = nullptr);
