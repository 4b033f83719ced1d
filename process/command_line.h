// The command line as the tools read it. An option that takes a value comes
// as "--name VALUE", "--name=VALUE" or "-n VALUE" (the value may begin with a
// dash); a flag as "--name" or "-n". "--" ends the options. "-" alone and
// anything else that does not begin with a dash is an operand. "-h" or
// "--help" anywhere before an error asks for the help text.
//
// The output is named the same way in both tools: "-o FILE", "--output FILE"
// or one operand, with "-" for standard output.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace process {

struct OptionSpec {
    const char* name;       // "--size"
    const char* shortName;  // "-o", or nullptr
    bool takesValue;
};

struct Argument {
    std::string name;   // the option's long name; empty for an operand
    std::string value;  // the option's value, or the operand
};

// The arguments in order, options under their long names; only a "--help"
// argument when help was asked. Empty with one line in `error` for an unknown
// option or a missing value.
std::optional<std::vector<Argument>> scanArguments(const std::vector<std::string>& args,
                                                   std::span<const OptionSpec> options, std::string& error);

// Writes the help text to standard output: exitSuccess when it reached it, else
// exitFailure after one line on stderr (a full disk, a closed pipe). What main returns.
int writeHelp(const char* programName, const char* text);

// A text from the command line as a message quotes it: between single
// quotes, with control characters written as \n, \t, \r or \xNN, so that a
// value holding a newline or a terminal's escape still makes one plain line.
std::string quoted(const std::string& text);
// The same without the quotes: any text (a file's tag) inside a message.
std::string printable(const std::string& text);

// The output given by "--output" or by the one operand. Empty with one line
// in `error` when there is none, more than one, or an empty path; `example`
// (like "OUT.wav") goes into the hint.
std::optional<std::string> outputOf(const std::vector<Argument>& arguments, const char* example,
                                    std::string& error);

}  // namespace process
