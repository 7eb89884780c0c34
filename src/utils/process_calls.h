// Starting programs for the native-width layer: a command line split into
// arguments by the Windows rules, and the shell-execute and create-process
// members over the desktop's opener and detached processes (never a shell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The arguments of a command line: blanks separate them outside quotes;
// 2n backslashes before a quote give n and the quote toggles quoting, 2n+1
// give n and a literal quote; "" inside quotes is a literal quote. The first
// argument (the program) ends at a blank, or at the closing quote when it
// starts with one, and its backslashes are kept.
std::vector<std::u16string> splitCommandLine(const std::u16string& commandLine, bool firstIsProgram);

// True for a regular file the user may run.
bool isRunnableFile(const std::string& path);

// "open" (or no verb) goes to the desktop's opener; any other verb runs the
// file itself with the parameters split as above. Above 32 on success, else
// 2 (not found or not started), as the Windows call answers.
intptr_t osShellExecute(uintptr_t owner, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                        const char16_t* folder, int32_t show);
// Runs the application (or the command line's first argument when null)
// with the command line's remaining arguments. Only a regular executable
// starts; false otherwise.
bool osCreateProcess(const char16_t* application, const char16_t* commandLine);
