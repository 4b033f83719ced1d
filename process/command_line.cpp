// The command line as both tools read it (see command_line.h).
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_status.h"
#include "standard_streams.h"

namespace process {

std::optional<std::vector<Argument>> scanArguments(const std::vector<std::string>& args,
                                                   std::span<const OptionSpec> options, std::string& error) {
    std::vector<Argument> scanned;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" are operands, as is everything after "--"; short
        // options are matched whole, so "-ofile" is reported as unknown, not read as -o with a
        // value.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            scanned.push_back({"", arg});
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The scan stops here and returns only this marker, so arguments after it are never
        // checked for errors.
        if (arg == "--help" || arg == "-h") return std::vector<Argument>{{"--help", ""}};
        std::string name = arg;
        std::optional<std::string> value;
        const std::size_t equals = arg.find('=');
        // Only long options split at the first '=': "--size=3" gives name "--size" and value "3",
        // while "-o=x" stays whole and matches no option.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& option : options)
            if (name == option.name || (option.shortName && name == option.shortName)) spec = &option;
        if (!spec) {
            error = "unknown option " + quoted(arg) + " (see --help)";
            return std::nullopt;
        }
        if (!spec->takesValue && value) {
            error = "option " + std::string(spec->name) + " takes no value (see --help)";
            return std::nullopt;
        }
        if (spec->takesValue && !value) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value (see --help)";
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like, so "-o -" and "--output --x" both
            // give a value.
            value = args[++i];
        }
        // Stored under spec->name, the long name, so "-o x" and "--output=x" come out the same; a
        // flag gets an empty value.
        scanned.push_back({spec->name, value.value_or("")});
    }
    return scanned;
}

std::string quoted(const std::string& text) {
    std::string line(1, '\'');  // built up, not "'" + ...: GCC 12 warns of an overlap that cannot be
    line += printable(text);
    line += '\'';
    return line;
}

std::string printable(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c == '\r') {
            line += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

int writeHelp(const char* programName, const char* text) {
    if (writeStandardOutput(text)) return exitSuccess;
    std::fprintf(stderr, "%s: could not write the help text (%s)\n", programName, std::strerror(errno));
    return exitFailure;
}

std::optional<std::string> outputOf(const std::vector<Argument>& arguments, const char* example,
                                    std::string& error) {
    std::optional<std::string> output;
    for (const Argument& argument : arguments) {
        // Operands (empty name) and --output both count as outputs, so "-o a b" names two and
        // fails below.
        if (!argument.name.empty() && argument.name != "--output") continue;
        if (output) {
            error = "more than one output (" + quoted(*output) + ", " + quoted(argument.value) + ")";
            return std::nullopt;
        }
        output = argument.value;
    }
    if (!output) {
        error = std::string("where to? give -o ") + example + ", or - for standard output (see --help)";
        return std::nullopt;
    }
    // Checked after the count, so a lone "--output=" gets this message rather than the where-to
    // hint.
    if (output->empty()) {
        error = "the output path is empty";
        return std::nullopt;
    }
    return output;
}

}  // namespace process
