// The program's name, as its lines on stderr begin: set once, first thing in
// main, and read wherever a line is written.
//
//   process::setProgramName("tarnwick-capture");
//   std::fprintf(stderr, "%s: ...\n", process::programName());
#pragma once

namespace process {

inline const char*& programNameSlot() {
    static const char* name = "tarnwick";
    return name;
}

inline void setProgramName(const char* name) { programNameSlot() = name; }

inline const char* programName() { return programNameSlot(); }

}  // namespace process
