// What tarnwick-capture reads of ffmpeg's text output (ffmpeg_output.h): its
// error lines and its metadata listing. Pure reading of text that anyone with
// write access to a shard's folder may have made (a shard's tag), so each
// reading stops at the text's end and never walks back.
#include <strings.h>

#include <cctype>

#include "ffmpeg_output.h"

namespace capture {

std::string readableLine(std::string line, const std::string& outputName) {
    const std::size_t at = line.find(" @ 0x");
    if (!line.empty() && line[0] == '[' && at != std::string::npos && line.find(']', at) != std::string::npos)
        line.erase(at, line.find(']', at) - at);
    // "file:/dev/fd/5" or "/dev/fd/5" (not "/dev/fd/55"), one pass onwards
    // from each replacement: the output's own name may hold the path.
    const std::string path = "/dev/fd/" + std::to_string(encoderOutputFd);
    const std::string scheme = "file:";
    for (std::size_t found = 0; (found = line.find(path, found)) != std::string::npos;) {
        const std::size_t end = found + path.size();
        if (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) {
            found = end;
            continue;
        }
        const bool withScheme = found >= scheme.size() && line.compare(found - scheme.size(), scheme.size(), scheme) == 0;
        const std::size_t start = withScheme ? found - scheme.size() : found;
        line.replace(start, end - start, outputName);
        found = start + outputName.size();
    }
    return line;
}

std::string tagInListing(const std::string& listing, const std::string& key) {
    // Lines "key=value" in which '=', ';', '#', '\\' and a newline are escaped
    // by a backslash (an escaped newline goes on into the next line); ';' or
    // '#' begins a comment line; "[STREAM]" or "[CHAPTER]" begins the
    // metadata of a stream or a chapter, where the file's own ends.
    std::size_t i = 0;
    while (i < listing.size()) {
        const char first = listing[i];
        if (first == '[') return "";
        std::string name, value;
        bool inValue = false, comment = first == ';' || first == '#';
        for (; i < listing.size() && listing[i] != '\n'; ++i) {
            char c = listing[i];
            if (c == '\\' && i + 1 < listing.size()) {
                c = listing[++i];
            } else if (c == '=' && !inValue) {
                inValue = true;
                continue;
            }
            (inValue ? value : name) += c;
        }
        ++i;
        if (!comment && inValue && strcasecmp(name.c_str(), key.c_str()) == 0 && name.size() == key.size())
            return value;
    }
    return "";
}

}  // namespace capture
