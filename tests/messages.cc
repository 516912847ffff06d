// Reads the entries of tests/messages.txt from the copy built into the
// tests; see messages.h.
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "messages_table.h"

namespace {

[[noreturn]] void disagree(const char* name, const std::string& what) {
    std::fprintf(stderr, "tests/messages.txt: %s: %s\n", name, what.c_str());
    std::abort();
}

// The fields of the entry `name`: its status and its text, as written.
void find_entry(const char* name, std::string& status, std::string& text) {
    // Walks the table line by line, and the first line that starts with the name wins.
    const char* line = messages_table;
    const std::size_t length = std::strlen(name);
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr)
            end = line + std::strlen(line);
        // The blank after the name is part of the match: without it, looking for "apply.fit" would
        // stop at the line of "apply.fits".
        if (std::strncmp(line, name, length) == 0 && (line[length] == ' ' || line[length] == '\t')) {
            std::string fields[2];
            const char* at = line + length;
            for (std::string& field : fields) {
                while (at < end && (*at == ' ' || *at == '\t'))
                    ++at;
                const char* start = at;
                while (at < end && *at != ' ' && *at != '\t')
                    ++at;
                field.assign(start, at);
            }
            status = fields[0];
            // fields[1], the documents, is the checker's.
            while (at < end && (*at == ' ' || *at == '\t'))
                ++at;
            // The text is the rest of the line, with any blanks inside it or at its end kept.
            text.assign(at, end);
            return;
        }
        // A last line without a line end leaves `line` on the closing zero, which ends the loop;
        // one step more would read past the table.
        line = *end == '\0' ? end : end + 1;
    }
    disagree(name, "no such entry");
}

std::string unescaped(const char* name, const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // Steps onto the character after the backslash, which the switch then decodes; the loop's
        // own increment passes it.
        if (++i == text.size())
            disagree(name, "a \\ ends the text");
        switch (text[i]) {
        case 'n':
            bytes += '\n';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'r':
            bytes += '\r';
            break;
        case '\\':
            bytes += '\\';
            break;
        default:
            disagree(name, std::string("unknown escape \\") + text[i]);
        }
    }
    return bytes;
}

}  // namespace

std::string message_text(const char* name, std::initializer_list<Fill> fill) {
    std::string status, text;
    find_entry(name, status, text);
    // Escapes are decoded before the parts are filled in, so a backslash in a fill's value, as in
    // a path, stays as the test gave it.
    text = unescaped(name, text);
    std::string filled;
    std::vector<bool> used(fill.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find('{', at);
        if (open == std::string::npos) {
            filled += text.substr(at);
            break;
        }
        const std::size_t close = text.find('}', open);
        if (close == std::string::npos)
            disagree(name, "a { without its }");
        filled += text.substr(at, open - at);
        const std::string part = text.substr(open + 1, close - open - 1);
        // Takes the first fill of that name. A second one with the same name is never marked used,
        // and so ends the tests below.
        std::size_t given = 0;
        while (given < fill.size() && part != fill.begin()[given].name)
            ++given;
        if (given == fill.size())
            disagree(name, "the test gives no {" + part + "}");
        // The value goes straight to the result and is not searched again, so a { inside it is
        // plain text.
        filled += fill.begin()[given].value;
        used[given] = true;
        at = close + 1;
    }
    for (std::size_t i = 0; i < fill.size(); ++i)
        if (!used[i])
            disagree(name, std::string("the message has no {") + fill.begin()[i].name + "}");
    return filled;
}

std::string error_text(const char* name, std::initializer_list<Fill> fill) {
    const std::string whole = message_text(name, fill);
    const std::string frame = error_line("");
    const std::size_t opening = frame.size() - 1;  // "\n\tError:", then the line end
    // The size test comes first: it keeps back() off an empty string and the subtraction below
    // from wrapping around.
    if (whole.size() < frame.size() || whole.compare(0, opening, frame, 0, opening) != 0 ||
        whole.back() != frame.back())
        disagree(name, "not a failure's message as error_line() writes one");
    // With the 9-byte frame "\n\tError:\n", opening is 8, and the 11-byte "\n\tError: x\n" gives
    // the 2 bytes " x".
    return whole.substr(opening, whole.size() - frame.size());
}

int message_status(const char* name) {
    std::string status, text;
    find_entry(name, status, text);
    if (status == "-")
        disagree(name, "the run goes on after it: no status");
    // atoi gives 0 for a field that is not a number, so such an entry would read as status 0.
    return std::atoi(status.c_str());
}
