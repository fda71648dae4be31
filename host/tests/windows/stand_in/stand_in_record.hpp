// The test engine's record: one JSON line per call the program makes into it
// and per thing its scripted page saw, in stand-in-log.jsonl beside the DLL.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

namespace stand_in {

using Json = nlohmann::json;

// {"call": "OBJECT.METHOD", "args": {...}}
void record(const char* object, const char* method, Json args);
// A line of the scripted page's own.
void write_line(const Json& line);

Json text_of(LPCWSTR text);
Json rect_of(const RECT& rect);

}  // namespace stand_in
