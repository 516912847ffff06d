// Opening, measuring and checking an input; see measured_input.h.
#include "measured_input.h"

namespace {

// Whether a read at `size` finds the end of `file`. Only an ordinary file
// is asked: a device or a pipe has no such end.
bool holds_nothing_past(std::FILE* file, std::uint64_t size) {
    return !is_ordinary_file(file) || (seek_to(file, size) && std::fgetc(file) == EOF && !std::ferror(file));
}

InputFault close_for(InputFault fault, MeasuredInput& input) {
    std::fclose(input.file);
    input.file = nullptr;
    return fault;
}

}  // namespace

InputFault open_input(const char* name, MeasuredInput& input) {
    input = MeasuredInput{};
    input.file = open_for_reading(name);
    if (input.file == nullptr)
        return InputFault::cannot_open;
    if (is_directory(input.file))
        return close_for(InputFault::directory, input);
    return InputFault::none;
}

InputFault measure_input(MeasuredInput& input) {
    if (!measure_size(input.file, input.size) || !stamp_file(input.file, input.stamp))
        return close_for(InputFault::cannot_measure, input);
    if (!holds_nothing_past(input.file, input.size))
        return close_for(InputFault::holds_more, input);
    return InputFault::none;
}

bool is_unchanged(const MeasuredInput& input) {
    FileStamp now{};
    return stamp_file(input.file, now) && is_same_stamp(now, input.stamp) && holds_nothing_past(input.file, input.size);
}
