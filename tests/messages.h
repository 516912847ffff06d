// The programs' messages and statuses as tests/messages.txt lists them, for
// the end-to-end tests to compare the programs' output with: a message
// changed there fails the tests until the program prints it. The list is
// built into the tests (messages_table.h, made from it by
// tests/CMakeLists.txt).
#ifndef BRENVOLD_MESSAGES_H
#define BRENVOLD_MESSAGES_H

#include <initializer_list>
#include <string>

// A part of a message that varies, {NAME} in the list, and its text here.
struct Fill {
    const char* name;
    std::string value;
};

// The message `name` (maker.finished, apply.fits) as the program prints it,
// with every part that varies filled in. A name that is not listed, a part
// left unfilled or a fill the message has no part for ends the tests at
// once: the list and the tests disagree.
std::string message_text(const char* name, std::initializer_list<Fill> fill = {});
// A failure's message without what error_line() puts around it, for the
// tests that hold it so.
std::string error_text(const char* name, std::initializer_list<Fill> fill = {});
// The status that the run ends with after the message.
int message_status(const char* name);

#endif
