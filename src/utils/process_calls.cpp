// Starting programs (see process_calls.h).

#include "utils/process_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Space and tab are the only separators, so a line break inside a command line stays part of an
// argument.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::vector<std::string> narrowAll(const std::vector<std::u16string>& wide) {
    std::vector<std::string> out;
    out.reserve(wide.size());
    for (const std::u16string& w : wide) {
        out.push_back(utf16ToUtf8(w));
    }
    return out;
}

}  // namespace

// One index walks the line through both parts, so the argument loop resumes where the program name
// stopped.
std::vector<std::u16string> splitCommandLine(const std::u16string& line, bool firstIsProgram) {
    std::vector<std::u16string> args;
    size_t i = 0;
    const size_t n = line.size();
    if (firstIsProgram) {
        while (i < n && isBlank(line[i])) {
            ++i;
        }
        if (i < n) {
            std::u16string program;
            if (line[i] == u'"') {
                ++i;
                while (i < n && line[i] != u'"') {
                    program.push_back(line[i++]);
                }
                // Steps over the closing quote. Without one the program takes the rest of the
                // line. Text directly after the quote starts the next argument: "a"b gives a, then
                // b.
                if (i < n) {
                    ++i;
                }
            } else {
                while (i < n && !isBlank(line[i])) {
                    program.push_back(line[i++]);
                }
            }
            args.push_back(program);
        }
    }
    while (true) {
        while (i < n && isBlank(line[i])) {
            ++i;
        }
        // Trailing blanks end the loop here without adding an empty argument, whereas a quoted ""
        // reaches the push below and does add one.
        if (i >= n) {
            break;
        }
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(line[i]))) {
            if (line[i] == u'\\') {
                size_t slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // The run's length matters only before a quote. Three backslashes and a quote give
                // one backslash and a literal quote; four give two backslashes and leave the quote
                // for the next round, where it toggles quoting.
                if (i < n && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
            } else if (line[i] == u'"') {
                // Tested before the toggle, so "a""b" becomes a"b and quoting stays on.
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        args.push_back(arg);
    }
    return args;
}

// The file type is read only once stat has filled the record. Directories usually carry the
// execute bit too, hence the regular-file test. stat follows links, so a link to a program passes.
bool isRunnableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

intptr_t osShellExecute(uintptr_t, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                        const char16_t*, int32_t) {
    constexpr intptr_t kStarted = 42;
    constexpr intptr_t kNotStarted = 2;
    if (file == nullptr) {
        return kNotStarted;
    }
    if (verb == nullptr || std::u16string_view(verb) == u"open") {
        return shellOpen(file) ? kStarted : kNotStarted;
    }
    const std::string program = utf16ToUtf8(file);
    if (!isRunnableFile(program)) {
        return kNotStarted;
    }
    // The program came from file, so the first word here is an ordinary argument under the full
    // quote and backslash rules.
    const std::vector<std::u16string> args = splitCommandLine(parameters != nullptr ? parameters : u"", false);
    return spawnDetached(program, narrowAll(args)) ? kStarted : kNotStarted;
}

bool osCreateProcess(const char16_t* application, const char16_t* commandLine) {
    std::vector<std::u16string> args = splitCommandLine(commandLine != nullptr ? commandLine : u"", true);
    std::u16string program;
    // An empty application counts as a null one, and the command line's first argument then names
    // the program.
    if (application != nullptr && application[0] != 0) {
        program = application;
        if (!args.empty()) {
            args.erase(args.begin());   // the command line repeats the program first
        }
    } else if (!args.empty()) {
        program = args.front();
        args.erase(args.begin());
    }
    // With neither an application nor a command line the path is empty; isRunnableFile refuses it
    // and nothing is spawned.
    const std::string path = utf16ToUtf8(program);
    return isRunnableFile(path) && spawnDetached(path, narrowAll(args));
}
